#pragma once
// How the file attachments of a turn reach the model. Each file of the current message is sent
// whole, cut to its first lines with a note where to continue, or only listed in an attachments
// manifest: an XML-like block appended to the user message that names each attachment with its MIME
// type, size and "attachment://" reference for the read tool. Earlier user messages carry a short
// manifest of their own attachments. A per-turn token budget bounds what is sent inline.
//
// Pure computations, except that BashCopies (bash_copies.h) may copy data files.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/agent/chat_message.h"
#include "app/src/models/attachment.h"
#include "app/src/turn/turn_files.h"

namespace lumadrift::app::chat {

class BashCopies;

struct ManifestAttachment {
  std::string name;
  std::string mime;
  std::string path;          // "attachment://<stored name>"
  std::string storage_path;  // relative to the attachments folder; never rendered
  std::optional<std::string> preview;
  std::optional<std::string> bash_path;  // a copy the shell can open
  std::optional<std::string> note;
  uint64_t size = 0;
};

struct FilePlacement {
  enum class Kind { Inline, Truncated, Listed };
  Kind kind = Kind::Inline;
  size_t lines_shown = 0;  // Truncated
  size_t total_lines = 0;  // Truncated
};

// Storage path -> "attachment://..." reference, or none.
using ReferenceFn = std::function<std::optional<std::string>(std::string_view storage_path)>;

inline constexpr size_t kTextLayerChars = 50;
inline constexpr uint64_t kDataFileListTokens = 1000;
inline constexpr uint64_t kWholeFileTokens = 8000;
inline constexpr uint64_t kTurnInlineBudget = 16000;
inline constexpr uint64_t kMinCutBudget = 1000;
inline constexpr uint64_t kMaxCutTokens = 4000;
inline constexpr size_t kDataPreviewLines = 8;
inline constexpr size_t kDataPreviewChars = 1000;
inline constexpr size_t kTextPreviewChars = 500;
inline constexpr size_t kHistoryManifestAttachments = 8;

// Kana, CJK ideographs and Hangul syllables count one token each; every other character a quarter,
// rounded up over the text.
uint64_t estimate_attachment_tokens(std::string_view text);
// At least 50 characters that are not white space.
bool has_text_layer(std::string_view text);
// The name's last extension is csv or tsv (any letter case).
bool is_data_file(std::string_view name);
// & < > " escaped for a double-quoted attribute; nothing else changes.
std::string xml_attr(std::string_view text);

struct ProjectedFiles {
  std::vector<FileData> files;  // to send with the message
  std::vector<ManifestAttachment> entries;
};

// The placement of every current file and the files and manifest entries that follow from it.
// `stored` holds one entry per file (none where storing failed).
ProjectedFiles project_file_attachments(const ReferenceFn& reference, const std::vector<FileData>& files,
                                        const std::vector<std::optional<StoredFile>>& stored, bool read_tool_available);

// The manifest of one earlier message (its first 8 attachments that have a reference), or none.
std::optional<std::string> history_attachment_manifest(const ReferenceFn& reference,
                                                       const std::vector<models::UserAttachment>& attachments,
                                                       const BashCopies* bash_copies);

// The manifest text; empty for no entries.
std::string render_attachment_manifest(const std::vector<ManifestAttachment>& entries);

// The placements alone (exposed for tests): the first pass of project_file_attachments.
std::vector<FilePlacement> place_files(const std::vector<FileData>& files, bool read_tool_available);

}  // namespace lumadrift::app::chat
