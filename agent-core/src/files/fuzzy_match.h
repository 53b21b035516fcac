#pragma once
// Locating the model's old text in a file when it was not reproduced byte for byte.
//
// Exact occurrences come first (non-overlapping, left to right). Without one, every window of as
// many lines as the search text is scored line by line: each line is trimmed, runs of spaces and
// tabs become one space, typographic dashes and quotes become ASCII, and its indentation becomes
// a depth relative to the block's own base and step (so another base indentation, 2 versus 4
// columns or tabs versus spaces score the same); a line scores 1 - distance / longer length, the
// window the mean of its lines. A second pass without depths runs when the first comes close. A
// window is taken when it alone passes the threshold, or when it passes with a score of at least
// 0.97 and leads every other window by at least 0.08. Pure functions; the fuzzy stage is bounded by
// the work it may do (kMaxFuzzyWork).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumadrift::agent::fuzzy_match {

struct MatchRegion {
  std::string text;  // the content's own bytes of the span
  size_t start = 0;  // byte offset in the content
  size_t line = 0;   // 1-based
  double similarity = 0;
  bool operator==(const MatchRegion&) const = default;
};

struct MatchOutcome {
  std::optional<size_t> exact_count;  // two or more exact occurrences
  std::optional<size_t> fuzzy_candidate_count;
  std::optional<MatchRegion> matched;
  std::optional<MatchRegion> closest;
  std::optional<std::vector<size_t>> occurrence_lines;  // of the first five occurrences
  bool resolved_by_margin = false;
  // The fuzzy scan would pass kMaxFuzzyWork and was not finished: nothing fuzzy is offered.
  bool fuzzy_too_large = false;
};

// The most line-comparison work (about a character pair each) one fuzzy search may do: a few
// seconds at most, where a file of long lines could otherwise take hours.
inline constexpr uint64_t kMaxFuzzyWork = 2'000'000'000;

MatchOutcome find_match(std::string_view content, std::string_view search, bool allow_fuzzy, double threshold);

std::string format_match_error(std::string_view path, std::string_view search, const MatchOutcome& outcome,
                               bool allow_fuzzy, int32_t threshold_percent);

// Exposed for tests.
std::u32string normalize_for_fuzzy(std::string_view line);
size_t levenshtein_distance(std::u32string_view a, std::u32string_view b);

}  // namespace lumadrift::agent::fuzzy_match
