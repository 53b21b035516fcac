/*
 * Finds a block of text in a file, first byte for byte and then by line similarity, and words the
 * error when no single place qualifies. For the fuzzy stage, find_match splits both texts into
 * lines, prepares each one once, and lets scan slide a window of the search text's height over the
 * content. Each line pair is compared by edit distance, with the relative indentation written in
 * front as a "depth|" prefix. One work budget is shared by both passes of a search, and a pass
 * that runs out of it yields no match. The outcome then goes to format_match_error, which relies
 * on which of its fields find_match filled.
 */
#include "agent-core/src/files/fuzzy_match.h"
#include "platform/base/utf8.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace lumadrift::agent::fuzzy_match {
namespace {

// The callers' texts are valid UTF-8.
std::u32string decode(std::string_view s) { return utf8::to_code_points(s); }

// Counts characters and not columns, so a tab is 1. That is enough because relative_depths divides
// by the block's own step.
size_t leading_white_space(const std::u32string& line) {
  size_t n = 0;
  while (n < line.size() && utf8::is_white_space(line[n])) ++n;
  return n;
}

// Trims both ends, then rewrites character by character; a tab, a space and a tab between "a" and
// "b" become one space. Other white space inside the line is kept as it is. Dashes and quotes are
// replaced one for one, so they do not change the length that similarity is measured against.
std::u32string normalize_decoded(const std::u32string& line) {
  size_t a = 0, b = line.size();
  while (a < b && utf8::is_white_space(line[a])) ++a;
  while (b > a && utf8::is_white_space(line[b - 1])) --b;
  std::u32string out;
  out.reserve(b - a);
  bool in_run = false;
  for (size_t i = a; i < b; ++i) {
    char32_t c = line[i];
    if (c == U' ' || c == U'\t') {
      if (!in_run) out += U' ';
      in_run = true;
      continue;
    }
    in_run = false;
    if ((c >= 0x2010 && c <= 0x2015) || c == 0x2212) {
      c = U'-';
    } else if ((c >= 0x2018 && c <= 0x201B) || c == U'`' || c == 0xB4) {
      c = U'\'';
    } else if ((c >= 0x201C && c <= 0x201F) || c == 0xAB || c == 0xBB) {
      c = U'"';
    }
    out += c;
  }
  return out;
}

// A line as scored: its normalised text and indentation, computed once.
struct Line {
  std::u32string text;
  size_t indent = 0;
  bool blank = false;
};

Line prepare(std::string_view raw) {
  const std::u32string decoded = decode(raw);
  Line l;
  l.text = normalize_decoded(decoded);
  // Measured on the decoded line, since normalising has already trimmed the indentation from the
  // text.
  l.indent = leading_white_space(decoded);
  l.blank = l.text.empty();
  return l;
}

// Depth 2 gives "2|". As the depth is part of the compared text, a line at the wrong depth loses a
// little similarity instead of being ruled out.
std::u32string depth_prefix(size_t depth) {
  std::u32string out;
  for (char c : std::to_string(depth)) out += static_cast<char32_t>(c);
  out += U'|';
  return out;
}

// Depths of lines[from, from + count) relative to their own base and step; all 0 in flat mode.
void relative_depths(const std::vector<Line>& lines, size_t from, size_t count, bool depth_mode,
                     std::vector<size_t>& out) {
  out.assign(count, 0);
  if (!depth_mode) return;
  // Blank lines are left out of the base and the step, as their stray indentation would distort
  // both. Indents 4, 8, 12 give base 4, step 4 and depths 0, 1, 2; one, two and three tabs give
  // base 1, step 1 and the same depths.
  size_t base = std::numeric_limits<size_t>::max();
  for (size_t k = 0; k < count; ++k) {
    if (!lines[from + k].blank) base = std::min(base, lines[from + k].indent);
  }
  // Only blank lines in the block: every depth stays 0.
  if (base == std::numeric_limits<size_t>::max()) return;
  size_t unit = std::numeric_limits<size_t>::max();
  for (size_t k = 0; k < count; ++k) {
    const Line& l = lines[from + k];
    if (!l.blank && l.indent > base) unit = std::min(unit, l.indent - base);
  }
  if (unit == std::numeric_limits<size_t>::max()) unit = 1;
  for (size_t k = 0; k < count; ++k) {
    const Line& l = lines[from + k];
    // Rounds down: with indents 2, 5 and 10 the step is 3, and the last line gets (10 - 2) / 3 =
    // 2.
    out[k] = l.blank ? 0 : (l.indent - base) / unit;
  }
}

// Bit-parallel edit distance against one pattern of at most 64 characters.
class Pattern {
 public:
  // Builds, for each character, a mask with bit i set where the pattern has it at position i. More
  // than 64 characters would shift past the word, so callers check the length first. ASCII is
  // looked up directly, the rest in a short list.
  explicit Pattern(std::u32string_view p) : size_(p.size()) {
    ascii_.fill(0);
    for (size_t i = 0; i < p.size(); ++i) {
      const uint64_t bit = uint64_t{1} << i;
      if (p[i] < 128) {
        ascii_[p[i]] |= bit;
      } else {
        auto it = std::find_if(other_.begin(), other_.end(), [&](const auto& e) { return e.first == p[i]; });
        if (it == other_.end()) {
          other_.emplace_back(p[i], bit);
        } else {
          it->second |= bit;
        }
      }
    }
  }

  size_t size() const { return size_; }

  // Distance to the text made of `a` followed by `b`.
  size_t distance(std::u32string_view a, std::u32string_view b) const {
    // An empty pattern has no last bit to watch, and size_ - 1 would wrap around; the distance is
    // then the text's length.
    if (size_ == 0) return a.size() + b.size();
    // pv and mv hold one column of the edit table as differences between neighbouring rows: +1
    // where a bit of pv is set, -1 where one of mv is. The first column is 0, 1, 2 and so on,
    // hence all ones in pv, and its bottom cell is the pattern length, where score starts.
    uint64_t pv = ~uint64_t{0}, mv = 0;
    size_t score = size_;
    const uint64_t last = uint64_t{1} << (size_ - 1);
    auto step = [&](char32_t c) {
      const uint64_t eq = mask(c);
      const uint64_t xv = eq | mv;
      // The carry of the addition spreads a match upwards through a run of set bits in pv, which
      // handles the whole column in one step instead of a loop over its rows.
      const uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
      uint64_t ph = mv | ~(xh | pv);
      uint64_t mh = pv & xh;
      if (ph & last) {
        ++score;
      } else if (mh & last) {
        --score;
      }
      // The 1 shifted in makes the top row grow by one with each text character, so the whole text
      // is compared and not just its best-fitting part. The score must be updated before this
      // shift, while the last bit still belongs to the bottom row.
      ph = (ph << 1) | 1;
      mh <<= 1;
      pv = mh | ~(xv | ph);
      mv = ph & xv;
    };
    for (char32_t c : a) step(c);
    for (char32_t c : b) step(c);
    return score;
  }

 private:
  uint64_t mask(char32_t c) const {
    if (c < 128) return ascii_[c];
    for (const auto& e : other_) {
      if (e.first == c) return e.second;
    }
    return 0;
  }
  size_t size_;
  std::array<uint64_t, 128> ascii_{};
  std::vector<std::pair<char32_t, uint64_t>> other_;
};

size_t dp_distance(std::u32string_view a, std::u32string_view b) {
  // The distance is symmetric, so the shorter text can set the row length; two rows are all the
  // memory needed.
  if (a.size() < b.size()) std::swap(a, b);
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      // The cheapest of a deletion, an insertion, and a substitution that is free when the
      // characters are equal.
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// The pattern is present only when the line with its depth prefix has at most 64 characters.
// comparison_cost and line_similarity both choose their method by it.
struct SearchLine {
  std::u32string norm;  // "{depth}|{text}"
  std::optional<Pattern> pattern;
};

// Similarity of a search line and a content line shown with `prefix` in front.
double line_similarity(const SearchLine& s, const std::u32string& prefix, const std::u32string& text) {
  const size_t content_len = prefix.size() + text.size();
  const size_t m = std::max(s.norm.size(), content_len);
  if (m == 0) return 1.0;
  // Equal lines score 1 without any distance work; prefix and text are compared separately to
  // avoid joining them.
  if (content_len == s.norm.size() && std::u32string_view(s.norm).substr(0, prefix.size()) == prefix &&
      std::u32string_view(s.norm).substr(prefix.size()) == text) {
    return 1.0;
  }
  size_t d;
  if (s.pattern) {
    d = s.pattern->distance(prefix, text);
  } else if (content_len <= 64) {
    const std::u32string joined = prefix + text;
    // The search line is too long for a pattern but the content line is not, so the roles are
    // swapped, which gives the same distance.
    d = Pattern(joined).distance(s.norm, {});
  } else {
    d = dp_distance(s.norm, prefix + text);
  }
  // "0|ab" against "0|ac" has distance 1 over length 4, so 0.75. The prefix counts in the length
  // too.
  return 1.0 - static_cast<double>(d) / static_cast<double>(m);
}

// Scores lie between 0 and 1, so -1 means "none yet": the first window scanned becomes the best,
// and second stays -1 when there is only one window.
struct PassResult {
  size_t best_line = 0;
  double best = -1.0;
  double second = -1.0;
  size_t count = 0;
  bool over_budget = false;  // the scan stopped before the last window
};

// The work one line comparison costs: a bit-parallel row per content character for a search line
// of up to 64 characters, a full table otherwise.
uint64_t comparison_cost(const SearchLine& s, size_t content_len) {
  const uint64_t other = std::max<uint64_t>(content_len, 1);
  return s.pattern ? other : std::max<uint64_t>(s.norm.size(), 1) * other;
}

// Scores each window as the mean of its lines and keeps the two best scores. Needs at least one
// search line, which split_lf guarantees. The budget is lowered in place, so a second pass gets
// what the first one left.
PassResult scan(const std::vector<Line>& content, const std::vector<Line>& search, bool depth_mode, double threshold,
                uint64_t& budget) {
  const size_t S = search.size();
  const size_t C = content.size();
  std::vector<size_t> depths;
  relative_depths(search, 0, S, depth_mode, depths);
  std::vector<SearchLine> lines(S);
  for (size_t k = 0; k < S; ++k) {
    lines[k].norm = depth_prefix(depths[k]) + search[k].text;
    if (lines[k].norm.size() <= 64) lines[k].pattern.emplace(lines[k].norm);
  }
  std::vector<std::u32string> prefixes;
  PassResult r;
  for (size_t l = 0; l + S <= C; ++l) {
    // Depths are worked out anew for each window, since base and step depend on the lines inside
    // it.
    relative_depths(content, l, S, depth_mode, depths);
    double sum = 0;
    for (size_t k = 0; k < S; ++k) {
      if (depths[k] >= prefixes.size()) {
        for (size_t d = prefixes.size(); d <= depths[k]; ++d) prefixes.push_back(depth_prefix(d));
      }
      const uint64_t cost = comparison_cost(lines[k], prefixes[depths[k]].size() + content[l + k].text.size());
      // Checked before the comparison is made, so the limit is not overrun. The result returned
      // here covers only part of the content and must not be used as a match.
      if (cost > budget) {
        r.over_budget = true;
        return r;
      }
      budget -= cost;
      sum += line_similarity(lines[k], prefixes[depths[k]], content[l + k].text);
    }
    const double score = sum / static_cast<double>(S);
    if (score >= threshold) ++r.count;
    // Strictly greater, so the earliest of equal windows wins and the tie goes to second: scores
    // 0.7, 0.98, 0.98 leave best and second both at 0.98, a lead of 0.
    if (score > r.best) {
      r.second = r.best;
      r.best = score;
      r.best_line = l;
    } else if (score > r.second) {
      r.second = score;
    }
  }
  return r;
}

// Gives at least one piece, and an empty last one after a final line feed: "a\n" becomes "a" and
// "". Joining the pieces with line feeds restores the text exactly.
std::vector<std::string_view> split_lf(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

size_t line_of(std::string_view content, size_t offset) {
  return 1 + static_cast<size_t>(std::count(content.begin(), content.begin() + static_cast<ptrdiff_t>(offset), '\n'));
}

}  // namespace

std::u32string normalize_for_fuzzy(std::string_view line) { return normalize_decoded(decode(line)); }

// Either side can serve as the pattern, so the full table is needed only when both exceed 64
// characters.
size_t levenshtein_distance(std::u32string_view a, std::u32string_view b) {
  if (a == b) return 0;
  if (a.size() <= 64) return Pattern(a).distance(b, {});
  if (b.size() <= 64) return Pattern(b).distance(a, {});
  return dp_distance(a, b);
}

MatchOutcome find_match(std::string_view content, std::string_view search, bool allow_fuzzy, double threshold) {
  MatchOutcome outcome;
  if (search.empty()) return outcome;

  // Exact stage.
  std::vector<size_t> hits;
  size_t count = 0;
  for (size_t pos = content.find(search); pos != std::string_view::npos;
       pos = content.find(search, pos + search.size())) {
    // Only five positions are kept for the message, but count goes on to the true total. The
    // search resumes behind each hit, so "aa" is found twice in "aaaa".
    if (hits.size() < 5) hits.push_back(pos);
    ++count;
  }
  if (count == 1) {
    outcome.matched = MatchRegion{std::string(search), hits[0], line_of(content, hits[0]), 1.0};
    return outcome;
  }
  if (count >= 2) {
    outcome.exact_count = count;
    std::vector<size_t> lines;
    lines.reserve(hits.size());
    for (size_t h : hits) lines.push_back(line_of(content, h));
    outcome.occurrence_lines = std::move(lines);
    return outcome;
  }

  // Fuzzy stage.
  const auto content_raw = split_lf(content);
  const auto search_raw = split_lf(search);
  // No window fits. The outcome stays empty, which is reported as a plain "No match found".
  if (search_raw.size() > content_raw.size()) return outcome;
  std::vector<size_t> starts(content_raw.size());
  // Byte offsets of the line starts, with 1 added for each line feed: "ab\ncde\nf" gives 0, 3, 7.
  for (size_t i = 1; i < content_raw.size(); ++i) starts[i] = starts[i - 1] + content_raw[i - 1].size() + 1;
  std::vector<Line> content_lines, search_lines;
  content_lines.reserve(content_raw.size());
  for (auto l : content_raw) content_lines.push_back(prepare(l));
  for (auto l : search_raw) search_lines.push_back(prepare(l));

  uint64_t budget = kMaxFuzzyWork;
  PassResult pass = scan(content_lines, search_lines, true, threshold, budget);
  // The flat pass ignores indentation and can only run for a threshold above 0.8. Its result
  // replaces the first one only when its best score is higher.
  if (!pass.over_budget && pass.best < threshold && pass.best >= 0.8) {
    PassResult flat = scan(content_lines, search_lines, false, threshold, budget);
    if (flat.over_budget) pass.over_budget = true;
    if (flat.best > pass.best) pass = flat;
  }
  // A scan cut short proves nothing about the windows it did not reach: no match is taken.
  if (pass.over_budget) {
    outcome.fuzzy_too_large = true;
    return outcome;
  }
  MatchRegion region;
  region.start = starts[pass.best_line];
  region.line = pass.best_line + 1;
  region.similarity = pass.best;
  // Rebuilt from the raw lines and not the normalised ones, so start and the length of text mark
  // the exact bytes in the content.
  for (size_t k = 0; k < search_raw.size(); ++k) {
    if (k > 0) region.text += '\n';
    region.text += content_raw[pass.best_line + k];
  }
  bool accepted = false;
  if (allow_fuzzy && pass.best >= threshold) {
    if (pass.count == 1) {
      // Several windows passed, so the best must be nearly exact and well ahead: 0.99 against 0.90
      // is taken, 0.99 against 0.93 is refused.
      accepted = true;
    } else if (pass.count >= 2 && pass.best >= 0.97 && pass.best - pass.second >= 0.08) {
      accepted = true;
      outcome.fuzzy_candidate_count = pass.count;
      outcome.resolved_by_margin = true;
    }
  }
  if (accepted) {
    outcome.matched = region;
  } else {
    outcome.fuzzy_candidate_count = pass.count;
  }
  // Set on success as well. The region is moved here, so it must first have been copied into
  // matched.
  outcome.closest = std::move(region);
  return outcome;
}

std::string format_match_error(std::string_view path, std::string_view search, const MatchOutcome& outcome,
                               bool allow_fuzzy, int32_t threshold_percent) {
  // closest is filled only when the fuzzy stage ran to its end, so without it the cause is
  // repeated exact hits, a search over budget, or a search text with no window to compare.
  if (!outcome.closest) {
    if (outcome.exact_count) {
      std::string out =
          fmt::format("Found {} occurrences of the search text in {}. Provide more context to make it unique.\n",
                      *outcome.exact_count, path);
      if (outcome.occurrence_lines)
        out += fmt::format("Occurrence lines: {}\n", fmt::join(*outcome.occurrence_lines, ", "));
      return out;
    }
    if (outcome.fuzzy_too_large) {
      return fmt::format(
          "No exact match found in {}, and the file and search text are too large for a whitespace-tolerant match. "
          "Copy the text exactly as the file has it.\n",
          path);
    }
    return fmt::format("No match found in {}.\n", path);
  }
  const MatchRegion& closest = *outcome.closest;
  const double scaled = std::round(closest.similarity * 100.0);
  int32_t percent = 0;
  // Converting NaN or an out-of-range double to an integer is undefined, so both are dealt with
  // before the cast.
  if (!std::isnan(scaled)) {
    percent = scaled >= 2147483647.0    ? std::numeric_limits<int32_t>::max()
              : scaled <= -2147483648.0 ? std::numeric_limits<int32_t>::min()
                                        : static_cast<int32_t>(scaled);
  }
  const auto a = split_lf(search);
  const auto b = split_lf(closest.text);
  std::string_view minus, plus;
  // Shows the first line pair that differs in raw bytes, so a difference in white space alone
  // counts too. When one text is shorter, its missing lines read as empty.
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string_view x = i < a.size() ? a[i] : std::string_view();
    const std::string_view y = i < b.size() ? b[i] : std::string_view();
    if (x != y) {
      minus = x;
      plus = y;
      break;
    }
  }
  std::string note;
  if (!allow_fuzzy) {
    note = "Fuzzy matching is disabled for this edit.";
  } else if (outcome.fuzzy_candidate_count && *outcome.fuzzy_candidate_count >= 2) {
    note = fmt::format("Found {} high-confidence matches. Provide more context to make it unique.",
                       *outcome.fuzzy_candidate_count);
  } else {
    note = fmt::format("Closest match was below the {}% similarity threshold.", threshold_percent);
  }
  return fmt::format("No exact match found in {}.\n\nClosest match ({}% similar) at line {}:\n  - {}\n  + {}\n{}\n",
                     path, percent, closest.line, minus, plus, note);
}

}  // namespace lumadrift::agent::fuzzy_match
