#pragma once
// Content tags and the numbered views of a file that the file tools show.
//
// A content tag is four lowercase hex digits: the low 16 bits of the 64-bit FNV-1a hash of the
// text with CRLF pairs turned into LF, so a file and its CRLF copy share one tag. The read, write
// and edit tools print it as "[path#tag]" and the edit tool takes it back to notice stale reads.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumadrift::agent::edit_anchor {

std::string normalize_lf(std::string_view text);
// FNV-1a over the normalised text.
uint64_t content_hash(std::string_view text);
std::string content_tag(std::string_view text);
// "[{path}#{tag}]".
std::string tag_header(std::string_view path, std::string_view tag);

// A line longer than `max_chars` characters becomes its first max_chars - 1 characters and "…".
std::string clip_line(std::string_view line, size_t max_chars);

// Lines first..last with `radius` lines around them, each "{:>6}\t{line}", then "... ({} more
// lines, {} total)" when lines were left out; empty for an empty text.
std::string render_context_window(std::string_view text, size_t first, size_t last, size_t radius, size_t clip);

// Merged excerpts around each listed line: "{marker}{:>5} | {line}" with ">" on the listed lines;
// excerpts separated by an empty line.
std::string render_preview_windows(std::string_view text, const std::vector<size_t>& lines, size_t radius, size_t clip);

}  // namespace lumadrift::agent::edit_anchor
