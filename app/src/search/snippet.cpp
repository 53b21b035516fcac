/*
 * Builds the excerpt in a fixed sequence: markup is stripped, lines around hits are picked and
 * merged into ranges, overlong lines are cut to byte windows, and one last pass highlights and
 * escapes the joined text. Terms and text are lowercased by the same per-character helper, so they
 * compare byte for byte, while offsets refer to the cleaned text. Decoding relies on valid UTF-8,
 * which `build_snippet` checks before it uses lines or terms.
 */
#include "app/src/search/snippet.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "app/src/text/fixed_pattern.h"
#include "platform/base/ascii.h"
#include "platform/base/text_lines.h"
#include "platform/base/utf8.h"

namespace lumadrift::app {
namespace {

constexpr size_t kWindow = 40;
constexpr std::string_view kGap = "...";

// Lowercases one character without its neighbours, so context rules such as the Greek final sigma
// do not apply and a term lowers the same way wherever it stands. If ICU reports a failure, the
// character is kept as it is.
void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(ascii_lower(static_cast<char>(c)));
    return;
  }
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(c));
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = u_strToLower(dst, 8, src, src_len, "", &status);
  if (U_FAILURE(status)) {
    append_utf8(out, c);
    return;
  }
  for (int32_t i = 0; i < len;) {
    UChar32 cp;
    U16_NEXT(dst, i, len, cp);
    append_utf8(out, static_cast<char32_t>(cp));
  }
}

// The byte length of the text at `pos` whose lowercase form equals `lower_term`, or 0. Works on whole
// characters of the original text, so positions never shift when a lowercase form is longer.
size_t match_at(std::string_view text, size_t pos, std::string_view lower_term) {
  // Lowers one character at a time and gives up at the first difference. A character whose
  // lowercase form runs past the term's end is no match: term "i" fails on "İ". An empty term
  // gives 0.
  std::string lowered;
  size_t i = pos;
  while (lowered.size() < lower_term.size() && i < text.size()) {
    append_lower(lowered, utf8::decode(text, i));
    if (lower_term.compare(0, lowered.size(), lowered, 0, std::min(lowered.size(), lower_term.size())) != 0 ||
        lowered.size() > lower_term.size()) {
      return 0;
    }
  }
  return lowered == lower_term ? i - pos : 0;
}

bool has_non_space(std::string_view term) {
  for (size_t i = 0; i < term.size();) {
    if (!u_isUWhiteSpace(static_cast<UChar32>(utf8::decode(term, i)))) return true;
  }
  return false;
}

// Resumes after each find, so inserted text is not searched again. `from` must not be empty, or
// `find` would return the same position forever.
void replace_every(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t at = text.find(from, pos);
    if (at == std::string::npos) break;
    out.append(text, pos, at - pos);
    out.append(to);
    pos = at + from.size();
  }
  out.append(text, pos);
  text = std::move(out);
}

void append_escaped(std::string& out, std::string_view text, bool quote) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (quote) {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default: out.push_back(c);
    }
  }
}

// Every match of every term wrapped, found in one pass over the plain excerpt and escaped on the way
// out, so a later term can never match inside an earlier mark or inside an entity.
std::string highlight(std::string_view excerpt, const std::vector<std::string>& terms,
                      const std::vector<std::string>& lower_terms) {
  std::string out;
  out.reserve(excerpt.size() + 32);
  size_t i = 0;
  while (i < excerpt.size()) {
    size_t matched = 0;
    size_t which = 0;
    // Terms are tried in query order and the first to match wins, even if a later one is longer.
    for (; which < lower_terms.size(); ++which) {
      matched = match_at(excerpt, i, lower_terms[which]);
      if (matched > 0) break;
    }
    if (matched > 0) {
      out += "<mark>";
      // Writes the query's spelling, not the message's: term "école" turns "ÉCOLE" into lowercase.
      // `terms` and `lower_terms` must therefore correspond index by index.
      append_escaped(out, terms[which], true);
      out += "</mark>";
      i += matched;
    } else {
      size_t start = i;
      utf8::decode(excerpt, i);
      append_escaped(out, excerpt.substr(start, i - start), false);
    }
  }
  return out;
}

}  // namespace

std::vector<std::pair<size_t, size_t>> merge_ranges(std::vector<std::pair<size_t, size_t>> ranges) {
  std::stable_sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<size_t, size_t>> merged;
  for (const auto& r : ranges) {
    // The + 1 joins neighbours that only touch: {0, 2} and {3, 3} become {0, 3}, while {0, 1} and
    // {3, 4} stay apart.
    if (!merged.empty() && r.first <= merged.back().second + 1) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

namespace snippet {

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) append_lower(out, utf8::decode(text, i));
  return out;
}

// Emphasis marks go even within words: "snake_case" turns into "snakecase", which a term with the
// underscore no longer matches.
std::string clean_content(std::string_view content) {
  static const FixedPattern link("!?\\[([^\\]]*)\\]\\([^)]*\\)");
  static const FixedPattern inline_code("`([^`]*)`");
  static const FixedPattern heading("^#+\\s*");
  std::string text(content);
  // Fences go before inline code, whose pattern would otherwise pair up their backticks.
  replace_every(text, "```", "\n");
  replace_every(text, "**", "");
  replace_every(text, "*", "");
  replace_every(text, "__", "");
  replace_every(text, "_", "");
  text = link.replace_all(text, "$1");
  text = inline_code.replace_all(text, "$1");
  text = heading.replace_all(text, "");
  // Pairs first: replacing lone "\r" before them would turn each "\r\n" into two line feeds.
  replace_every(text, "\r\n", "\n");
  replace_every(text, "\r", "\n");
  return text;
}

std::string build_line_snippet(std::string_view line, const std::vector<std::string>& lower_terms, size_t max_len) {
  std::vector<std::pair<size_t, size_t>> windows;
  for (const std::string& term : lower_terms) {
    size_t i = 0;
    while (i < line.size()) {
      size_t matched = match_at(line, i, term);
      if (matched > 0) {
        // For a 6-byte match at 131 the window is 91 to 177. The boundary helpers move the ends
        // outwards, so no character is split.
        size_t start = i > kWindow ? utf8::floor_char_boundary(line, i - kWindow) : 0;
        size_t end = utf8::ceil_char_boundary(line, std::min(line.size(), i + matched + kWindow));
        windows.emplace_back(start, end);
        i += matched;
      } else {
        utf8::decode(line, i);
      }
    }
  }
  std::string out;
  if (windows.empty()) {
    out.assign(line.substr(0, utf8::floor_char_boundary(line, max_len)));
    out += kGap;
    return out;
  }
  auto merged = merge_ranges(std::move(windows));
  if (merged.size() > 3) merged.resize(3);
  if (merged.front().first > 0) out += kGap;
  for (size_t k = 0; k < merged.size(); ++k) {
    if (k > 0) out += " ... ";
    out.append(line.substr(merged[k].first, merged[k].second - merged[k].first));
  }
  if (merged.back().second < line.size()) out += kGap;
  // Joined windows can exceed the limit, so the result is cut to at most `max_len` bytes plus the
  // closing gap.
  if (out.size() > max_len) {
    out.resize(utf8::floor_char_boundary(out, max_len));
    out += kGap;
  }
  return out;
}

}  // namespace snippet

std::string build_snippet(std::string_view content, const std::vector<std::string>& terms, size_t max_parts,
                          size_t context, size_t max_line_len) {
  max_parts = std::clamp<size_t>(max_parts, 1, 6);
  context = context != 0 ? 1 : 0;
  max_line_len = std::min<size_t>(max_line_len, 120);

  std::string cleaned = snippet::clean_content(content);
  if (!utf8::is_valid(cleaned)) return {};
  std::vector<std::string_view> lines = split_at_line_feeds(cleaned);
  if (lines.empty()) return {};

  std::vector<std::string> kept;
  std::vector<std::string> lower_terms;
  for (const std::string& term : terms) {
    // Blank terms are dropped, as they would hit any line with a space. Both vectors grow together
    // because `highlight` pairs them by index.
    if (!utf8::is_valid(term) || !has_non_space(term)) continue;
    kept.push_back(term);
    lower_terms.push_back(snippet::to_lower(term));
  }

  std::vector<std::pair<size_t, size_t>> ranges;
  for (size_t i = 0; i < lines.size() && !lower_terms.empty(); ++i) {
    std::string lower = snippet::to_lower(lines[i]);
    bool hit = std::any_of(lower_terms.begin(), lower_terms.end(),
                           [&](const std::string& t) { return lower.find(t) != std::string::npos; });
    if (hit) ranges.emplace_back(i > context ? i - context : 0, std::min(lines.size() - 1, i + context));
  }
  bool has_hits = !ranges.empty();
  if (has_hits) {
    ranges = merge_ranges(std::move(ranges));
  } else {
    // Without hits the first lines are shown; the clamp of `max_parts` to at least 1 keeps the - 1
    // from wrapping.
    ranges.emplace_back(0, std::min(lines.size(), max_parts) - 1);
  }

  std::vector<std::string> parts;
  if (has_hits && ranges.front().first > 0) parts.emplace_back(kGap);
  for (const auto& [first, last] : ranges) {
    if (parts.size() >= max_parts) break;
    if (!parts.empty() && parts.back() != kGap) parts.emplace_back(kGap);
    for (size_t i = first; i <= last && parts.size() < max_parts; ++i) {
      std::string_view line = lines[i];
      parts.push_back(line.size() <= max_line_len ? std::string(line)
                                                  : snippet::build_line_snippet(line, lower_terms, max_line_len));
    }
  }
  // The closing gap may be one entry beyond the limit. It also follows a full excerpt that leaves
  // nothing out: six lines at a limit of 6 still end in a gap.
  if ((parts.size() >= max_parts || ranges.back().second + 1 < lines.size()) &&
      (parts.empty() || parts.back() != kGap)) {
    parts.emplace_back(kGap);
  }

  std::string excerpt;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) excerpt.push_back('\n');
    excerpt += parts[i];
  }
  return highlight(excerpt, kept, lower_terms);
}

}  // namespace lumadrift::app
