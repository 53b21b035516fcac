/*
 * Decides for the files of the current message whether they go out whole, cut or listed, then
 * builds the texts that follow from that. Token estimates drive a first pass that walks the files
 * in order against one running budget, so a file's placement depends on those before it. The
 * second pass matches placements to files by index and turns them into message files and manifest
 * entries, which also depend on whether a file has a reference. Earlier messages skip placement
 * and only get entries. Rendering escapes the values, so entries hold raw text until then.
 */
#include "app/src/turn/attachment_manifest.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "agent-core/src/context/pruning.h"
#include "app/src/turn/bash_copies.h"
#include "platform/base/ascii.h"
#include "platform/base/text_lines.h"
#include "platform/base/utf8.h"

namespace lumadrift::app::chat {
namespace {

constexpr std::string_view kManifestHead =
    "<attachments note=\"Attachments are stored by the app. Pass an attachment's path (attachment://...) to the read "
    "tool to inspect it (offset/limit for text; pages for PDF; question for images). Other tools such as bash cannot "
    "open these paths; where an attachment has a bash_path, that copy can be processed with bash (for example python "
    "or awk for data files).\">\n";
constexpr std::string_view kScannedPdfNote =
    "no text layer (scanned): read it with pages (e.g. pages=\"1-3\") to see the page images";
constexpr std::string_view kVideoNote =
    "video: read it to see its metadata and a contact sheet of frames (time selects one frame)";

// Stops at the maximum instead of wrapping, because a wrapped sum would look small and pass the
// budget checks.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Calls `f` with one decoded code point at a time until it returns false. The loop has no
// increment of its own: it relies on utf8::decode moving `i` forward.
template <typename F>
void for_each_char(std::string_view text, F&& f) {
  for (size_t i = 0; i < text.size();) {
    if (!f(static_cast<UChar32>(utf8::decode(text, i)))) return;
  }
}

size_t char_count(std::string_view text) {
  size_t n = 0;
  for_each_char(text, [&](UChar32) {
    ++n;
    return true;
  });
  return n;
}

// A file without bytes is never unreadable, however short its text. With bytes, the extracted text
// must reach the text layer threshold to count as readable.
bool carries_unreadable_bytes(const FileData& file) { return file.bytes.has_value() && !has_text_layer(file.content); }

std::string join_lines(const std::vector<std::string_view>& lines, size_t count) {
  std::string out;
  for (size_t i = 0; i < count && i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// How many leading lines fit into `cap` tokens (each line costs its estimate plus one), and their sum.
std::pair<size_t, uint64_t> lines_within(const std::vector<std::string_view>& lines, uint64_t cap) {
  uint64_t sum = 0;
  size_t counted = 0;
  for (const auto line : lines) {
    // The extra token per line also makes blank lines cost something. A line of 39 ASCII
    // characters costs 10 + 1 = 11, so a cap of 4,000 takes 363 lines (3,993).
    const uint64_t next = saturating_add(saturating_add(sum, estimate_attachment_tokens(line)), 1);
    // Stops at the first line that does not fit, so the result is an unbroken run from the top. It
    // is 0 when the first line alone is over the cap.
    if (next > cap) break;
    sum = next;
    ++counted;
  }
  return {counted, sum};
}

// Takes whole lines only, so no row is cut in the middle. If the first line alone has more than
// 1,000 characters the preview is empty, and the caller still stores it as a present but empty
// value.
std::string data_preview(std::string_view content) {
  std::string preview;
  size_t chars = 0;
  size_t taken = 0;
  for (const auto line : split_lines(content)) {
    if (taken == kDataPreviewLines) break;
    const size_t line_chars = char_count(line);
    if (chars + line_chars > kDataPreviewChars) break;
    if (taken > 0) {
      preview += '\n';
      ++chars;
    }
    preview += line;
    chars += line_chars;
    ++taken;
  }
  return preview;
}

// Stands in for a file whose text says too little. The result is plain text without bytes, so the
// binary content itself is not sent.
FileData replacement_for_unreadable(const FileData& file) {
  return FileData{file.name,
                  fmt::format("[Binary document \"{}\" ({}) — the read tool is not available in this conversation, so "
                              "its contents cannot be shown. Enable the read tool to inspect it.]",
                              file.name, file.mime_type),
                  "text/plain", std::nullopt};
}

}  // namespace

uint64_t estimate_attachment_tokens(std::string_view text) {
  uint64_t whole = 0;
  uint64_t others = 0;
  for_each_char(text, [&](UChar32 c) {
    const bool counts_whole = (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
                              (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
                              (c >= 0xF900 && c <= 0xFAFF);
    (counts_whole ? whole : others) += 1;
    return true;
  });
  // Only the quarter-token characters are rounded up, once for the text: three ideographs and two
  // letters give 3 + (2 + 3) / 4 = 4.
  return whole + (others + 3) / 4;
}

bool has_text_layer(std::string_view text) {
  size_t n = 0;
  for_each_char(text, [&](UChar32 c) {
    if (!u_isUWhiteSpace(c)) ++n;
    // Ends the walk as soon as the threshold is reached, so a long document costs no full scan.
    return n < kTextLayerChars;
  });
  return n >= kTextLayerChars;
}

bool is_data_file(std::string_view name) {
  const std::filesystem::path path{std::string(name)};
  const auto ext = path.extension().string();
  // Covers no extension as well as a lone dot ("a."), and keeps the substr(1) below in range. A
  // name such as ".csv" counts as having no extension.
  if (ext.size() < 2) return false;
  const auto lowered = ascii_lower(std::string_view(ext).substr(1));
  return lowered == "csv" || lowered == "tsv";
}

std::string xml_attr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Works byte by byte in a single pass: the ampersands it writes are not escaped again, and the
  // bytes of multi-byte UTF-8 characters fall through unchanged.
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Returns exactly one placement per file in the same order, which project_file_attachments needs
// for its indexing. `used` never exceeds kTurnInlineBudget, since whole files are checked against
// it and cuts are capped by what remains.
std::vector<FilePlacement> place_files(const std::vector<FileData>& files, bool read_tool_available) {
  std::vector<FilePlacement> placements;
  placements.reserve(files.size());
  uint64_t used = 0;
  for (const auto& file : files) {
    // Without the read tool a listed file would be out of the model's reach, so everything is
    // inline and the budget does not apply.
    if (!read_tool_available) {
      placements.push_back({});
      continue;
    }
    // Must come before the estimate: a scanned document has almost no text, so it would look cheap
    // and be placed inline.
    if (carries_unreadable_bytes(file)) {
      placements.push_back({FilePlacement::Kind::Listed});
      continue;
    }
    const uint64_t tokens = estimate_attachment_tokens(file.content);
    // Larger data files are listed even when the budget has room: 1,001 tokens of CSV are listed,
    // 1,000 go on to the checks below.
    if (tokens > kDataFileListTokens && is_data_file(file.name)) {
      placements.push_back({FilePlacement::Kind::Listed});
      continue;
    }
    if (tokens <= kWholeFileTokens && saturating_add(used, tokens) <= kTurnInlineBudget) {
      placements.push_back({});
      used = saturating_add(used, tokens);
      continue;
    }
    const uint64_t remaining = used >= kTurnInlineBudget ? 0 : kTurnInlineBudget - used;
    // Too little room for a useful cut. The walk goes on, so with 15,500 used a file of 600 tokens
    // is listed while a later one of 400 still goes inline.
    if (remaining < kMinCutBudget) {
      placements.push_back({FilePlacement::Kind::Listed});
      continue;
    }
    const auto lines = split_lines(file.content);
    const auto [counted, sum] = lines_within(lines, std::min(remaining, kMaxCutTokens));
    // The first line alone is over the cap, as in a file that is one very long line.
    if (counted == 0) {
      placements.push_back({FilePlacement::Kind::Listed});
      continue;
    }
    placements.push_back({FilePlacement::Kind::Truncated, counted, lines.size()});
    // Charges only the lines that are sent, not the estimate of the whole file.
    used = saturating_add(used, sum);
  }
  return placements;
}

ProjectedFiles project_file_attachments(const ReferenceFn& reference, const std::vector<FileData>& files,
                                        const std::vector<std::optional<StoredFile>>& stored,
                                        bool read_tool_available) {
  const auto placements = place_files(files, read_tool_available);
  ProjectedFiles out;
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& file = files[i];
    const auto& placement = placements[i];
    // A missing slot and an empty one both mean the file was not stored. The reference can still
    // be absent for a stored file, so the code below tests `ref`.
    const StoredFile* stored_file = i < stored.size() && stored[i] ? &*stored[i] : nullptr;
    const auto ref = stored_file ? reference(stored_file->storage_path) : std::nullopt;

    if (placement.kind == FilePlacement::Kind::Inline) {
      // The replacement applies only without the read tool, since place_files lists unreadable
      // files otherwise. Inline files get no manifest entry.
      out.files.push_back(carries_unreadable_bytes(file) ? replacement_for_unreadable(file) : file);
      continue;
    }
    if (!ref) {
      // Not stored, so the read tool cannot reach the rest: still only what the budget allows.
      if (carries_unreadable_bytes(file)) {
        out.files.push_back(replacement_for_unreadable(file));
        continue;
      }
      const auto lines = split_lines(file.content);
      // Counted afresh instead of taken from the placement, because a Listed placement has no line
      // count. No entry follows, as there is no path to give.
      const auto shown = lines_within(lines, kMaxCutTokens).first;
      std::string content = join_lines(lines, shown);
      if (!content.empty()) content += "\n\n";
      content += fmt::format(
          "[Truncated: showing lines 1-{} of {}. The file could not be stored, so the rest cannot be read.]", shown,
          lines.size());
      out.files.push_back(FileData{file.name, std::move(content), file.mime_type, std::nullopt});
      continue;
    }

    ManifestAttachment entry{.name = file.name,
                             .mime = file.mime_type,
                             .path = *ref,
                             .storage_path = stored_file->storage_path,
                             .size = file.bytes ? file.bytes->size() : file.content.size()};
    // A cut file appears twice: its first lines go into the message and its entry into the
    // manifest. It gets no preview, because the text is already there.
    if (placement.kind == FilePlacement::Kind::Truncated) {
      const auto lines = split_lines(file.content);
      std::string content = join_lines(lines, placement.lines_shown);
      content += "\n\n";
      // Goes by the reference's suffix, not the MIME type or display name. The lines of a PDF are
      // those of its extracted text, so the note points to pages instead of a line offset.
      if (ascii_lower(*ref).ends_with(".pdf")) {
        content += fmt::format(
            "[Truncated: showing the first {} of {} lines of the extracted text. Read the rest with the read tool on "
            "\"{}\" (use \"pages\" to select page ranges).]",
            placement.lines_shown, placement.total_lines, *ref);
      } else {
        content +=
            fmt::format("[Truncated: showing lines 1-{} of {}. Continue with the read tool: path \"{}\", offset={}.]",
                        placement.lines_shown, placement.total_lines, *ref, placement.lines_shown + 1);
      }
      out.files.push_back(FileData{file.name, std::move(content), file.mime_type, std::nullopt});
    } else if (!carries_unreadable_bytes(file)) {
      // Only listed files with readable text get here. Data files keep whole rows, other text is
      // shortened by characters.
      entry.preview = is_data_file(file.name) ? data_preview(file.content)
                                              : agent::context::ellipsize(file.content, kTextPreviewChars);
    }
    if (ascii_iequals(file.mime_type, "application/pdf") && carries_unreadable_bytes(file)) {
      entry.note = std::string(kScannedPdfNote);
    } else if (ascii_istarts_with(file.mime_type, "video/")) {
      entry.note = std::string(kVideoNote);
    }
    out.entries.push_back(std::move(entry));
  }
  return out;
}

std::optional<std::string> history_attachment_manifest(const ReferenceFn& reference,
                                                       const std::vector<models::UserAttachment>& attachments,
                                                       const BashCopies* bash_copies) {
  std::vector<ManifestAttachment> entries;
  // The limit counts positions, not rendered entries: an attachment without a reference still uses
  // up one of the eight.
  for (size_t i = 0; i < attachments.size() && i < kHistoryManifestAttachments; ++i) {
    // std::get throws for any other kind of attachment, so callers must pass file attachments
    // only.
    const auto& file = std::get<models::FileAttachment>(attachments[i]);
    auto ref = reference(file.storage_path);
    if (!ref) continue;
    entries.push_back(ManifestAttachment{.name = file.file_name,
                                         .mime = file.mime_type,
                                         .path = std::move(*ref),
                                         .storage_path = file.storage_path,
                                         .size = file.file_size < 0 ? 0 : static_cast<uint64_t>(file.file_size)});
  }
  // Has to run before rendering, which writes the entries as they stand.
  if (bash_copies) bash_copies->apply(entries);
  if (entries.empty()) return std::nullopt;
  return render_attachment_manifest(entries);
}

std::string render_attachment_manifest(const std::vector<ManifestAttachment>& entries) {
  if (entries.empty()) return {};
  std::string out(kManifestHead);
  for (const auto& e : entries) {
    out += fmt::format("<attachment name=\"{}\" mime=\"{}\" size=\"{}\" path=\"{}\"", xml_attr(e.name),
                       xml_attr(e.mime), e.size, xml_attr(e.path));
    if (e.note) out += fmt::format(" note=\"{}\"", xml_attr(*e.note));
    if (e.bash_path) out += fmt::format(" bash_path=\"{}\"", xml_attr(*e.bash_path));
    // Tests presence, not content, so an empty preview is still written as preview="".
    if (e.preview) out += fmt::format(" preview=\"{}\"", xml_attr(*e.preview));
    out += " />\n";
  }
  out += "</attachments>";
  return out;
}

}  // namespace lumadrift::app::chat
