#pragma once
// The excerpt shown under a message search hit: a few lines around the lines that contain query
// words, long lines cut around the hits, gaps shown as "...", and the words wrapped in "<mark>".
// The result is HTML text: the message's "&", "<" and ">" are escaped, and the only elements are the
// marks.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumadrift::app {

// `max_parts` is clamped to 1..6, `context` counts as 0 or 1 line, `max_line_len` (bytes) to at most 120.
std::string build_snippet(std::string_view content, const std::vector<std::string>& terms, size_t max_parts,
                          size_t context, size_t max_line_len);

// Inclusive ranges sorted by start (stable) with touching or overlapping ones merged.
std::vector<std::pair<size_t, size_t>> merge_ranges(std::vector<std::pair<size_t, size_t>> ranges);

namespace snippet {
// The markup-free text the excerpt is taken from (not yet escaped).
std::string clean_content(std::string_view content);
// A line longer than `max_len` bytes cut to at most three windows around the terms' occurrences
// (or to its start when none occurs). `lower_terms` are the lowercase kept terms.
std::string build_line_snippet(std::string_view line, const std::vector<std::string>& lower_terms, size_t max_len);
// Full Unicode lowercase of the text.
std::string to_lower(std::string_view text);
}  // namespace snippet

}  // namespace lumadrift::app
