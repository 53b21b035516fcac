/*
 * Turns the images and files of a user message into what the model is sent and what is kept in
 * storage. Incoming data is decoded, stored by content hash, given a database row and linked to
 * the message. A plain new turn then uses the parsed input directly, while a regenerated turn, or
 * one that reuses earlier attachments, reads back whatever is linked to the message. Those links
 * are what joins the storing half to the loading half, so linking has to come first. A failing
 * attachment is logged and left out, and the turn goes on.
 */
#include "app/src/turn/turn_attachments.h"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/documents/decode_worker/decoders.h"
#include "agent-core/src/documents/images/image_fit.h"
#include "agent-core/src/documents/office/office.h"
#include "agent-core/src/documents/pdf_text.h"
#include "agent-core/src/documents/video/video.h"
#include "app/src/db/attachments.h"
#include "platform/base/ascii.h"
#include "platform/base/encoding.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"

namespace lumadrift::app {
namespace {

using nlohmann::json;

// Lower-case extension of the last path component, or empty. "a/b.tar.GZ" gives "gz", while
// "v1.2/readme", ".env" and "name." give nothing, because the dot must lie inside the name and
// have text on both sides.
std::string extension_of(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return ascii_lower(name.substr(dot + 1));
}

// Called only after the link is in the database, so a listener that looks the attachment up on
// this event can find it.
void announce(const EventEmitter& emit, const std::string& message_id, const std::string& conversation_id,
              const std::string& attachment_id) {
  if (!emit) return;
  try {
    emit("attachment-update",
         json{{"message_id", message_id}, {"conversation_id", conversation_id}, {"attachment_id", attachment_id}});
  } catch (...) {
    // A failed emission changes nothing.
  }
}

// The stored file, read in chunks into one buffer sized from its length; a file above `limit` is
// refused before anything is read.
std::optional<std::string> read_bounded(const std::filesystem::path& path, uint64_t limit, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = ec ? ec.message() : "not a regular file";
    return std::nullopt;
  }
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) {
    error = ec.message();
    return std::nullopt;
  }
  // A file of exactly `limit` bytes is accepted. The check comes before the reserve below, so a
  // huge file never causes a huge allocation.
  if (size > limit) {
    error = fmt::format("{} bytes is more than the {} bytes a turn reloads", size, limit);
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open the file";
    return std::nullopt;
  }
  std::string out;
  out.reserve(size);
  // The loop goes by the byte count and not by the stream state, because the last read usually
  // comes up short and sets the fail bit while still delivering data. If the file grows meanwhile,
  // reading stops at most one chunk past the limit.
  char chunk[1 << 16];
  while (out.size() <= limit && in.read(chunk, sizeof chunk).gcount() > 0) out.append(chunk, in.gcount());
  // Only bad() means a real read error here; the end-of-file and fail bits are set at every normal
  // end.
  if (in.bad()) {
    error = "read error";
    return std::nullopt;
  }
  if (out.size() > limit) {
    error = fmt::format("the file grew past the {} bytes a turn reloads", limit);
    return std::nullopt;
  }
  return out;
}

// One attachment to store: its name, the exact bytes the model is given and where they go.
struct Attachment {
  std::string_view kind;  // "image" or "file", for the log lines
  // Name, bytes and MIME type are borrowed from the caller, so an item must not outlive the image
  // or file it was built from. The extension is its own copy.
  const std::string& name;
  std::span<const uint8_t> bytes;
  const std::string& mime_type;
  std::string extension;
  bool text = false;  // written with write_content
};

// How far storing got: no row, a row without a link to the message, or both. Files still report
// their path after RowOnly; images count only when linked.
enum class Stored { No, RowOnly, Linked };

// Stores one attachment content-addressed, creates its row and links it to the message. Identical
// content already stored is not written again: the new row names the stored file. `storage_path`
// is set once the row exists.
Stored store_attachment(const Database& db, const AppDirs& dirs, const EventEmitter& emit, const Attachment& item,
                        const std::string& message_id, const std::string& conversation_id, std::string& storage_path) {
  const bool image = item.kind == "image";
  const std::string hash = hash_bytes(item.bytes);
  std::optional<models::FileAttachment> existing;
  try {
    existing = db::find_file_by_hash(db, hash);
  } catch (const std::exception&) {
    // A failed lookup stores the content anew.
  }
  const bool dedup = existing.has_value();
  std::string path;
  if (dedup) {
    LD_LOG_INFO("♻️ [dedup] Reusing existing {} content for {} (hash: {}...)", item.kind, item.name,
                hash.substr(0, 16));
    // The stored path is taken as it stands, so its extension comes from the earlier attachment
    // and `item.extension` goes unused.
    path = existing->storage_path;
  } else {
    path = generate_file_storage_path(hash, item.extension);
    try {
      if (item.text) {
        write_content(dirs, path,
                      std::string_view(reinterpret_cast<const char*>(item.bytes.data()), item.bytes.size()));
      } else {
        write_binary(dirs, path, item.bytes);
      }
    } catch (const std::exception& e) {
      LD_LOG_ERROR("Failed to save {}{}: {}", image ? "image " : "file ", item.name, e.what());
      return Stored::No;
    }
  }
  models::FileAttachment row;
  try {
    row = db::create_file_attachment(db, models::CreateFileAttachmentRequest{item.name,
                                                                             static_cast<int64_t>(item.bytes.size()),
                                                                             item.mime_type, path, hash});
  } catch (const std::exception& e) {
    LD_LOG_ERROR("Failed to create file record for {}{}: {}", image ? "image " : "", item.name, e.what());
    // Reused content is named by an earlier row too, so only a file written by this very call may
    // be deleted here.
    if (!dedup) {
      try {
        delete_file(dirs, path);
      } catch (const std::exception&) {
        // Left for the attachment sweep.
      }
    }
    return Stored::No;
  }
  // Set before linking, so that a caller who gets RowOnly still has the path.
  storage_path = path;
  try {
    // New attachments are linked without a position; reused ones get theirs in
    // process_turn_attachments.
    db::link_message_attachment(db, message_id, row.id, std::nullopt);
  } catch (const std::exception& e) {
    LD_LOG_ERROR("Failed to link {} to message: {}", item.kind, e.what());
    return Stored::RowOnly;
  }
  if (image) {
    LD_LOG_INFO("🖼️ [attachment] Saved image attachment{}: {} -> {}", dedup ? " (dedup)" : "", item.name, row.id);
  } else {
    LD_LOG_INFO("📎 [attachment] Saved file attachment{}: {} -> {}", dedup ? " (dedup)" : "", item.name, row.id);
  }
  announce(emit, message_id, conversation_id, row.id);
  return Stored::Linked;
}

// The extension a stored file keeps: the file name's own, as written.
std::string file_extension(const FileData& file) {
  // A PDF that came only as text is stored as text, so it must not be named "pdf": persisted_kind
  // goes by the stored extension and would later hand plain text to the PDF reader.
  if (ascii_lower(file.mime_type) == "application/pdf") return file.bytes ? "pdf" : "txt";
  const std::string_view name = file.name;
  const size_t slash = name.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // Unlike extension_of, a leading dot counts and the case is kept: ".gitignore" gives
  // "gitignore", "README.MD" gives "MD", and "Makefile" gives "txt".
  const size_t dot = last.find_last_of('.');
  if (dot == std::string_view::npos) return "txt";
  const std::string_view ext = last.substr(dot + 1);
  // The extension becomes part of a storage path, so an empty one ("notes."), broken UTF-8 or an
  // embedded NUL falls back to "txt".
  if (ext.empty() || utf8::first_invalid(ext) != std::string_view::npos || ext.find('\0') != std::string_view::npos) {
    return "txt";
  }
  return std::string(ext);
}

}  // namespace

// Returns the media type and the base64 text, or nullopt when the worker cannot decode the image.
// The type is the one the worker reports, not the one the sender declared. `base64`, if given,
// must encode the same `bytes`: it is handed back when the worker reports no re-encoding, which
// saves encoding them again.
std::optional<std::pair<std::string, std::string>> fit_bytes_for_provider(std::string_view name,
                                                                          std::span<const uint8_t> bytes,
                                                                          std::optional<std::string_view> base64) {
  agent::image_fit::FittedImage fitted;
  try {
    // What the model gets is made anew by the decoding worker, never the user's bytes.
    fitted = agent::decode_worker::still_image(agent::decode_worker::Input::memory(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  } catch (const std::exception& e) {
    LD_LOG_ERROR("🖼️  [attachment] Dropping image {}: {}", name, e.what());
    return std::nullopt;
  }
  if (fitted.reencoded) {
    LD_LOG_INFO("🖼️  [attachment] Fitted {} to {}x{} {} ({} -> {} bytes)", name, fitted.width, fitted.height,
                fitted.media_type, bytes.size(), fitted.bytes.size());
    return std::pair{std::move(fitted.media_type), base64_encode(fitted.bytes)};
  }
  return std::pair{std::move(fitted.media_type), base64 ? std::string(*base64) : base64_encode(bytes)};
}

std::optional<std::pair<std::string, std::string>> fit_for_provider(std::string_view name, std::string_view base64) {
  const auto bytes = base64_decode(base64);
  if (!bytes) {
    LD_LOG_ERROR("🖼️  [attachment] Invalid base64 for {}: {}", name, base64_decode_error(base64));
    return std::nullopt;
  }
  return fit_bytes_for_provider(name, *bytes, base64);
}

// Images that cannot be parsed are left out, so the result can be shorter than the input and the
// two must not be matched by index.
std::vector<ParsedImage> parse_image_attachments(const std::vector<models::ImageAttachmentInput>& images) {
  std::vector<ParsedImage> out;
  if (images.empty()) return out;
  LD_LOG_INFO("🖼️  [attachment] Processing {} image attachments", images.size());
  for (const auto& image : images) {
    std::string_view data = image.base64;
    // Accepts bare base64 as well as a data URL. For "data:image/png;base64,AAAA" the marker is
    // found at 14, and skipping its 8 characters leaves "AAAA". The type named in the URL is
    // discarded.
    if (data.size() >= 5 && data.starts_with("data:")) {
      const size_t marker = data.find(";base64,", 5);
      // A data URL without the base64 marker holds its data in another form, so it is skipped
      // rather than decoded wrongly.
      if (marker == std::string_view::npos) {
        LD_LOG_WARN("🖼️  [attachment] Malformed data URL for {}, skipping", image.name);
        continue;
      }
      data = data.substr(marker + 8);
    }
    if (auto fitted = fit_for_provider(image.name, data)) {
      LD_LOG_INFO("   - Parsed image: {} - {} ({} chars)", image.name, fitted->first, fitted->second.size());
      out.push_back(ParsedImage{image.name, std::move(fitted->first), std::move(fitted->second)});
    }
  }
  return out;
}

std::vector<FileData> parse_file_attachments(const std::vector<models::FileAttachmentInput>& files) {
  std::vector<FileData> out;
  if (files.empty()) return out;
  LD_LOG_INFO("📄 [attachment] Processing {} file attachments", files.size());
  for (const auto& file : files) {
    // `bytes` stays unset for a file that came as text. Storing and naming the file later depend
    // on this to tell text from binary.
    FileData data{file.name, file.content, file.mime_type, std::nullopt};
    if (file.base64) {
      auto bytes = base64_decode(*file.base64);
      if (!bytes) {
        LD_LOG_ERROR("📄 [attachment] Invalid base64 for {}: {}", file.name, base64_decode_error(*file.base64));
        // Invalid base64 drops the whole file, even if it also came with text content.
        continue;
      }
      data.bytes = std::string(bytes->begin(), bytes->end());
    }
    const size_t size = data.bytes ? data.bytes->size() : data.content.size();
    LD_LOG_INFO("   - File: {} ({} bytes/chars, {}, binary={})", file.name, size, file.mime_type,
                data.bytes.has_value());
    out.push_back(std::move(data));
  }
  return out;
}

// Stores the bytes behind the parsed image's base64, the same data the model is sent. Only linked
// images are returned, so the result may be shorter than `images`.
std::vector<StoredImage> store_image_attachments(const AppState& state, const AppDirs& dirs, const EventEmitter& emit,
                                                 const std::vector<ParsedImage>& images, const std::string& message_id,
                                                 const std::string& conversation_id) {
  std::vector<StoredImage> stored;
  for (const ParsedImage& image : images) {
    const auto bytes = base64_decode(image.data);
    if (!bytes) {
      LD_LOG_ERROR("Failed to decode image {}: {}", image.name, base64_decode_error(image.data));
      continue;
    }
    const Attachment item{"image", image.name, *bytes, image.mime_type,
                          std::string(get_extension_for_content_type(image.mime_type))};
    std::string path;
    if (store_attachment(*state.db, dirs, emit, item, message_id, conversation_id, path) == Stored::Linked) {
      stored.push_back(StoredImage{image.name, std::move(path)});
    }
  }
  return stored;
}

// Returns exactly one entry per file, in the same order, with nullopt where nothing could be
// recorded, so entry i belongs to files[i]. A file whose link failed still counts as stored.
std::vector<std::optional<StoredFile>> store_file_attachments(const AppState& state, const AppDirs& dirs,
                                                              const EventEmitter& emit,
                                                              const std::vector<FileData>& files,
                                                              const std::string& message_id,
                                                              const std::string& conversation_id) {
  std::vector<std::optional<StoredFile>> stored;
  for (const FileData& file : files) {
    // The bytes win when a file has both; its text content is then not stored.
    const std::string_view body = file.bytes ? std::string_view(*file.bytes) : std::string_view(file.content);
    const Attachment item{"file",
                          file.name,
                          std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()),
                          file.mime_type,
                          file_extension(file),
                          !file.bytes.has_value()};
    std::string path;
    const Stored result = store_attachment(*state.db, dirs, emit, item, message_id, conversation_id, path);
    stored.push_back(result == Stored::No ? std::nullopt : std::optional<StoredFile>(StoredFile{std::move(path)}));
  }
  return stored;
}

// Images are recognised by MIME type, everything else by the extension of the stored path. A file
// declared as application/pdf but stored as ".txt" is therefore Text. Unknown extensions count as
// Text too, and load_persisted_turn accepts those only if they are valid UTF-8.
PersistedKind persisted_kind(std::string_view mime_type, std::string_view storage_path) {
  if (ascii_lower(mime_type).starts_with("image/")) return PersistedKind::Image;
  const std::string ext = extension_of(storage_path);
  if (agent::office::is_office_extension(ext) || agent::video::is_video_extension(ext)) return PersistedKind::Binary;
  if (ext == "pdf") return PersistedKind::Pdf;
  return PersistedKind::Text;
}

// Rebuilds a turn from the message's links. Each model entry is pushed together with its stored
// entry, so the two image lists match by index, and so do the two file lists. If the links cannot
// be read, the turn is empty.
PersistedTurn load_persisted_turn(const AppState& state, const std::filesystem::path& attachments_dir,
                                  const std::string& message_id) {
  PersistedTurn turn;
  std::vector<models::UserAttachment> files;
  try {
    files = db::get_message_attachments(*state.db, message_id);
  } catch (const std::exception& e) {
    LD_LOG_ERROR("Failed to load attachments of {}: {}", message_id, e.what());
    return turn;
  }
  for (const auto& attachment : files) {
    const models::FileAttachment& file = std::get<models::FileAttachment>(attachment);
    std::filesystem::path path;
    try {
      path = resolve_storage_path(attachments_dir, file.storage_path);
    } catch (const std::exception& e) {
      LD_LOG_WARN("📎 [attachment] {} is stored outside the attachments folder ({}); regenerating without it",
                  file.file_name, e.what());
      continue;
    }
    const PersistedKind kind = persisted_kind(file.mime_type, file.storage_path);
    std::string error;
    auto data = read_bounded(path, kMaxReloadBytes, error);
    // Only text is checked, since it is passed on as a string of characters; the other kinds
    // travel as raw bytes. Clearing `data` sends the file through the same warning as one that
    // could not be read.
    if (data && kind == PersistedKind::Text && utf8::first_invalid(*data) != std::string_view::npos) {
      error = "stream did not contain valid UTF-8";
      data.reset();
    }
    if (!data) {
      LD_LOG_WARN("📎 [attachment] {} is not available locally ({}); regenerating without it", file.file_name, error);
      continue;
    }
    switch (kind) {
      case PersistedKind::Image: {
        const auto bytes = std::span(reinterpret_cast<const uint8_t*>(data->data()), data->size());
        // No base64 text is at hand for a file read from disk, hence nullopt. An image that can no
        // longer be fitted is left out of both lists.
        if (auto fitted = fit_bytes_for_provider(file.file_name, bytes, std::nullopt)) {
          turn.model_images.push_back(ParsedImage{file.file_name, std::move(fitted->first), std::move(fitted->second)});
          turn.stored_images.push_back(StoredImage{file.file_name, file.storage_path});
        }
        break;
      }
      case PersistedKind::Binary:
        // Office files and videos carry only their bytes, with empty text content.
        turn.model_files.push_back(FileData{file.file_name, "", file.mime_type, std::move(*data)});
        turn.stored_files.emplace_back(StoredFile{file.storage_path});
        break;
      case PersistedKind::Pdf: {
        std::string text;
        try {
          // The text must be taken before the bytes are moved into the FileData below. If
          // extraction throws, the text stays empty.
          text = agent::decode_worker::pdf_text_window(agent::decode_worker::Input::memory(*data));
        } catch (const std::exception&) {
          // A damaged PDF still travels with its bytes.
        }
        turn.model_files.push_back(FileData{file.file_name, std::move(text), file.mime_type, std::move(*data)});
        turn.stored_files.emplace_back(StoredFile{file.storage_path});
        break;
      }
      case PersistedKind::Text:
        turn.model_files.push_back(FileData{file.file_name, std::move(*data), file.mime_type, std::nullopt});
        turn.stored_files.emplace_back(StoredFile{file.storage_path});
        break;
    }
  }
  LD_LOG_INFO("📎 [attachment] Reusing {} image(s) and {} file(s) from storage for {}", turn.model_images.size(),
              turn.model_files.size(), message_id);
  return turn;
}

// Reused attachments are linked first, then the new input is parsed and stored. What is returned
// comes either from that input or from storage, never from a mix of both.
PersistedTurn process_turn_attachments(const AppState& state, const AppDirs& dirs, const EventEmitter& emit,
                                       const TurnAttachmentInputs& in) {
  int32_t position = 0;
  for (const std::string& id : in.reuse_attachment_ids) {
    try {
      db::link_message_attachment(*state.db, in.user_message_id, id, position);
      announce(emit, in.user_message_id, in.conversation_id, id);
    } catch (const std::exception& e) {
      LD_LOG_ERROR("Failed to re-link attachment {}: {}", id, e.what());
    }
    // Counts up even when linking failed, so the others keep their requested places: if the second
    // of three ids fails, the remaining two get positions 0 and 2.
    ++position;
  }
  std::vector<ParsedImage> images = in.images ? parse_image_attachments(*in.images) : std::vector<ParsedImage>{};
  std::vector<FileData> files = in.files ? parse_file_attachments(*in.files) : std::vector<FileData>{};

  // Nothing older belongs to the message here, so the parsed input is already complete and need
  // not be read back.
  if (!in.is_regenerate && in.reuse_attachment_ids.empty()) {
    PersistedTurn turn;
    // Storing has to come before the moves below, which empty `files` and `images`.
    turn.stored_files = store_file_attachments(state, dirs, emit, files, in.user_message_id, in.conversation_id);
    turn.stored_images = store_image_attachments(state, dirs, emit, images, in.user_message_id, in.conversation_id);
    turn.model_images = std::move(images);
    turn.model_files = std::move(files);
    return turn;
  }
  // The returned lists are not needed: load_persisted_turn finds the new attachments through their
  // links, together with the reused ones. One whose link failed is therefore missing from this
  // turn.
  store_file_attachments(state, dirs, emit, files, in.user_message_id, in.conversation_id);
  store_image_attachments(state, dirs, emit, images, in.user_message_id, in.conversation_id);
  std::filesystem::path folder;
  try {
    folder = get_attachments_dir(dirs);
  } catch (const std::exception& e) {
    LD_LOG_ERROR("Attachments directory unavailable: {}", e.what());
    // The model gets no attachments in this case, but the rows and links made above stay in the
    // database.
    return {};
  }
  return load_persisted_turn(state, folder, in.user_message_id);
}

}  // namespace lumadrift::app
