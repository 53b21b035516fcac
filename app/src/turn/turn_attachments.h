#pragma once
// A chat turn's attachments: reused ones are linked to the new user message, new ones are stored
// content-addressed, and the model receives either what was sent (an ordinary send) or everything
// stored for the user message, read back from the attachments folder (a regenerate, or a turn that
// reuses stored attachments). Nothing here fails the turn: every failure is logged and the turn goes
// on with fewer attachments.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/src/events/event_emitter.h"
#include "app/src/models/chat_input.h"
#include "app/src/state/app_state.h"
#include "app/src/storage/storage.h"
#include "app/src/turn/turn_files.h"

namespace lumadrift::app {

struct TurnAttachmentInputs {
  std::vector<std::string> reuse_attachment_ids;
  std::optional<std::vector<models::ImageAttachmentInput>> images;
  std::optional<std::vector<models::FileAttachmentInput>> files;
  bool is_regenerate = false;
  std::string user_message_id;
  std::string conversation_id;
};

PersistedTurn process_turn_attachments(const AppState& state, const AppDirs& dirs, const EventEmitter& emit,
                                       const TurnAttachmentInputs& inputs);

// Intake of the sent attachments: images are fitted to what every provider accepts (the media type
// is the one the content shows, never the declared one); an unusable item is logged and left out.
std::vector<ParsedImage> parse_image_attachments(const std::vector<models::ImageAttachmentInput>& images);
std::vector<FileData> parse_file_attachments(const std::vector<models::FileAttachmentInput>& files);
// (MIME type, base64) of the fitted image, or nothing for data that cannot be fitted. An image that
// needs no change keeps `base64` when given, so a large payload is not encoded twice.
std::optional<std::pair<std::string, std::string>> fit_bytes_for_provider(std::string_view name,
                                                                          std::span<const uint8_t> bytes,
                                                                          std::optional<std::string_view> base64);
std::optional<std::pair<std::string, std::string>> fit_for_provider(std::string_view name, std::string_view base64);
std::vector<StoredImage> store_image_attachments(const AppState& state, const AppDirs& dirs, const EventEmitter& emit,
                                                 const std::vector<ParsedImage>& images, const std::string& message_id,
                                                 const std::string& conversation_id);
std::vector<std::optional<StoredFile>> store_file_attachments(const AppState& state, const AppDirs& dirs,
                                                              const EventEmitter& emit,
                                                              const std::vector<FileData>& files,
                                                              const std::string& message_id,
                                                              const std::string& conversation_id);

// How a stored attachment is reloaded: an image, bytes without text (Office documents, videos), a
// PDF (bytes, text extracted again) or text.
enum class PersistedKind { Image, Binary, Pdf, Text };
PersistedKind persisted_kind(std::string_view mime_type, std::string_view storage_path);

// Everything stored for the message, read back for the model. A stored path that does not lie in
// the attachments folder's "files" or "fetch" folder is skipped with a warning, and so is a file
// larger than kMaxReloadBytes.
inline constexpr uint64_t kMaxReloadBytes = 64ull * 1024 * 1024;
PersistedTurn load_persisted_turn(const AppState& state, const std::filesystem::path& attachments_dir,
                                  const std::string& message_id);

}  // namespace lumadrift::app
