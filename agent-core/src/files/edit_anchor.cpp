/*
 * Hashes text so that CRLF and LF endings count as equal, and renders numbered excerpts of it.
 * Hashing skips the same bytes as normalize_lf, which gives the hash of the normalised text
 * without building a copy. Both renderers split the text into lines, work with line numbers that
 * start at 1 and shorten each line through clip_line.
 */
#include "agent-core/src/files/edit_anchor.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/base/text_lines.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::edit_anchor {
namespace {

constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

}  // namespace

std::string normalize_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops a CR only directly before an LF; a lone CR stays, and "\r\r\n" becomes "\r\n".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

uint64_t content_hash(std::string_view text) {
  uint64_t h = kFnvOffset;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    // Without the cast, a byte above 0x7F could be sign-extended where char is signed and change
    // the upper bits of the hash.
    h ^= static_cast<unsigned char>(text[i]);
    h *= kFnvPrime;
  }
  return h;
}

std::string content_tag(std::string_view text) { return fmt::format("{:04x}", content_hash(text) & 0xFFFF); }

std::string tag_header(std::string_view path, std::string_view tag) { return fmt::format("[{}#{}]", path, tag); }

std::string clip_line(std::string_view line, size_t max_chars) {
  if (utf8::count_chars(line) <= max_chars) return std::string(line);
  // One character is given up for the ellipsis, so the result has max_chars characters; a limit of
  // 0 still yields the ellipsis.
  std::string out(utf8_prefix(line, max_chars == 0 ? 0 : max_chars - 1));
  out += "\u2026";
  return out;
}

std::string render_context_window(std::string_view text, size_t first, size_t last, size_t radius, size_t clip) {
  const auto lines = split_lines(text);
  const size_t n = lines.size();
  if (n == 0) return {};
  if (first == 0) first = 1;
  if (first > n) first = n;
  // `first` is settled before this because clamp needs its lower bound at or below the upper one;
  // 0..99 over two lines becomes 1..2.
  last = std::clamp(last, first, n);
  // Compared before subtracting, since an unsigned 2 - 3 would wrap to a huge number.
  const size_t from = first > radius ? first - radius : 1;
  const size_t to = std::min(n, last + radius);
  std::string out;
  for (size_t l = from; l <= to; ++l) {
    if (!out.empty()) out += '\n';
    out += fmt::format("{:>6}\t{}", l, clip_line(lines[l - 1], clip));
  }
  const size_t hidden = (from - 1) + (n - to);
  if (hidden > 0) out += fmt::format("\n... ({} more lines, {} total)", hidden, n);
  return out;
}

std::string render_preview_windows(std::string_view text, const std::vector<size_t>& marked, size_t radius,
                                   size_t clip) {
  const auto lines = split_lines(text);
  const size_t n = lines.size();
  if (n == 0 || marked.empty()) return {};
  std::vector<std::pair<size_t, size_t>> windows;
  for (size_t l : marked) {
    if (l < 1 || l > n) continue;
    windows.emplace_back(l > radius ? l - radius : 1, std::min(n, l + radius));
  }
  // The merge below looks only at the last window, so the windows must come in order of their
  // start.
  std::sort(windows.begin(), windows.end());
  std::vector<std::pair<size_t, size_t>> merged;
  for (const auto& w : windows) {
    // The + 1 also joins windows that only touch: 1..3 and 4..6 become 1..6, while 1..5 and 8..10
    // stay apart.
    if (!merged.empty() && merged.back().second + 1 >= w.first) {
      merged.back().second = std::max(merged.back().second, w.second);
    } else {
      merged.push_back(w);
    }
  }
  std::string out;
  for (size_t i = 0; i < merged.size(); ++i) {
    if (i > 0) out += "\n\n";
    for (size_t l = merged[i].first; l <= merged[i].second; ++l) {
      if (l > merged[i].first) out += '\n';
      const bool mark = std::find(marked.begin(), marked.end(), l) != marked.end();
      out += fmt::format("{}{:>5} | {}", mark ? '>' : ' ', l, clip_line(lines[l - 1], clip));
    }
  }
  return out;
}

}  // namespace lumadrift::agent::edit_anchor
