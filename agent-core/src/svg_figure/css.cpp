#include "agent-core/src/svg_figure/css.h"

#include <algorithm>
#include <array>

#include "platform/base/ascii.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::svg {
namespace {

constexpr size_t kMaxNestedBlocks = 7;  // a media or supports block at depth 0..7 stays: eight levels

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool is_newline(char c) { return c == '\n' || c == '\r' || c == '\f'; }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_css_space(char c) { return c == ' ' || c == '\t' || is_newline(c); }
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Position after the escape whose backslash is at `pos`.
size_t skip_escape(std::string_view t, size_t pos) {
  ++pos;
  if (pos >= t.size()) return pos;
  if (is_hex(t[pos])) {
    size_t n = 0;
    while (pos < t.size() && n < 6 && is_hex(t[pos])) ++pos, ++n;
    if (pos < t.size() && is_css_space(t[pos])) {
      pos += (t[pos] == '\r' && pos + 1 < t.size() && t[pos + 1] == '\n') ? 2 : 1;
    }
    return pos;
  }
  if (t[pos] == '\r' && pos + 1 < t.size() && t[pos + 1] == '\n') return pos + 2;
  return pos + 1;
}

// Position after the string whose opening quote is at `pos`. As in CSS, an unescaped line break
// ends the string without being part of it.
size_t skip_string(std::string_view t, size_t pos) {
  const char quote = t[pos++];
  while (pos < t.size()) {
    const char c = t[pos];
    if (c == quote) return pos + 1;
    if (is_newline(c)) return pos;
    pos = c == '\\' ? skip_escape(t, pos) : pos + 1;
  }
  return pos;
}

// When `pos` starts an unquoted url( token, the position after its ')' (or the end); else 0.
size_t skip_unquoted_url(std::string_view t, size_t pos) {
  if (t.size() - pos < 4 || ascii_lower(t.substr(pos, 4)) != "url(") return 0;
  if (pos > 0 && (is_name_char(t[pos - 1]) || t[pos - 1] == '\\')) return 0;
  size_t p = pos + 4;
  while (p < t.size() && is_css_space(t[p])) ++p;
  if (p < t.size() && (t[p] == '"' || t[p] == '\'')) return 0;  // a function with a string argument
  while (p < t.size() && t[p] != ')') p = t[p] == '\\' ? skip_escape(t, p) : p + 1;
  return p < t.size() ? p + 1 : p;
}

// A string cut off by a line break or the end of the text. Written back compactly it would swallow
// whatever follows it, so the browser would group the output differently than it was judged.
bool has_open_string(std::string_view t) {
  size_t pos = 0;
  while (pos < t.size()) {
    if (t[pos] == '"' || t[pos] == '\'') {
      const size_t start = pos;
      pos = skip_string(t, pos);
      if (pos - start < 2 || t[pos - 1] != t[start]) return true;
      continue;
    }
    if (size_t after = skip_unquoted_url(t, pos)) {
      pos = after;
      continue;
    }
    pos = t[pos] == '\\' ? skip_escape(t, pos) : pos + 1;
  }
  return false;
}

// Past the string, escape or unquoted url( token that starts at `pos`; 0 when none starts there.
// Scanners skip these whole so that quotes, braces and semicolons inside them do not count.
size_t skip_opaque(std::string_view t, size_t pos) {
  const char c = t[pos];
  if (c == '"' || c == '\'') return skip_string(t, pos);
  if (c == '\\') return skip_escape(t, pos);
  return skip_unquoted_url(t, pos);
}

enum class Stop { Semicolon, Brace, Both };

// The first '{' or ';' (as `stops` asks) outside strings, parentheses and braces; npos if none.
// A '{' inside parentheses raises the brace depth; a closer at depth 0 leaves the depth at 0.
size_t find_top_level(std::string_view t, Stop stops) {
  size_t parens = 0, braces = 0;
  size_t pos = 0;
  while (pos < t.size()) {
    const char c = t[pos];
    if (size_t after = skip_opaque(t, pos)) {
      pos = after;
      continue;
    }
    if (parens == 0 && braces == 0) {
      if (c == ';' && stops != Stop::Brace) return pos;
      if (c == '{' && stops != Stop::Semicolon) return pos;
    }
    if (c == '(') ++parens;
    if (c == ')' && parens) --parens;
    if (c == '{') ++braces;
    if (c == '}' && braces) --braces;
    ++pos;
  }
  return std::string_view::npos;
}

// The '}' matching the '{' at `open`, counting braces outside strings; npos if none.
size_t find_block_end(std::string_view t, size_t open) {
  size_t depth = 1;
  size_t pos = open + 1;
  while (pos < t.size()) {
    const char c = t[pos];
    if (size_t after = skip_opaque(t, pos)) {
      pos = after;
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}' && --depth == 0) return pos;
    ++pos;
  }
  return std::string_view::npos;
}

bool is_animation_property(std::string_view lower) {
  if (starts_with(lower, "-webkit-")) lower.remove_prefix(8);
  return starts_with(lower, "animation") || starts_with(lower, "transition");
}

void keyframes_into(std::string_view block, CssCounts& counts, std::string& out) {
  while (true) {
    block = utf8::trim_white_space_start(block);
    const size_t open = find_top_level(block, Stop::Brace);
    if (open == std::string_view::npos) return;
    const size_t close = find_block_end(block, open);
    if (close == std::string_view::npos) {
      ++counts.removed;
      return;
    }
    const std::string_view selector = utf8::trim_white_space(block.substr(0, open));
    if (is_safe_value(selector) && !has_open_string(selector)) {
      out += selector;
      out += '{';
      out += sanitize_declarations(block.substr(open + 1, close - open - 1), false, counts);
      out += '}';
    } else {
      ++counts.removed;
    }
    block.remove_prefix(close + 1);
  }
}

void sheet_into(std::string_view text, bool strip_animation, CssCounts& counts, std::string& out, size_t depth) {
  while (true) {
    text = utf8::trim_white_space_start(text);
    if (text.empty()) return;
    const size_t stop = find_top_level(text, Stop::Both);
    if (stop == std::string_view::npos) {
      ++counts.removed;
      return;
    }
    if (text[stop] == ';') {
      ++counts.removed;
      text.remove_prefix(stop + 1);
      continue;
    }
    const size_t close = find_block_end(text, stop);
    if (close == std::string_view::npos) {
      ++counts.removed;
      return;
    }
    const std::string_view prelude = utf8::trim_white_space(text.substr(0, stop));
    const std::string_view block = text.substr(stop + 1, close - stop - 1);
    text.remove_prefix(close + 1);

    if (!is_safe_value(prelude) || has_open_string(prelude)) {
      ++counts.removed;
      continue;
    }
    if (!prelude.empty() && prelude[0] == '@') {
      size_t end = 1;
      while (end < prelude.size() && prelude[end] != '(' && utf8::white_space_at(prelude, end) == 0) ++end;
      const std::string name = ascii_lower(prelude.substr(1, end - 1));
      if (name == "media" || name == "supports") {
        if (depth > kMaxNestedBlocks) {
          ++counts.removed;
          continue;
        }
        out += prelude;
        out += '{';
        sheet_into(block, strip_animation, counts, out, depth + 1);
        out += '}';
      } else if (name == "keyframes" || name == "-webkit-keyframes") {
        counts.animated = true;
        if (strip_animation) continue;
        out += prelude;
        out += '{';
        keyframes_into(block, counts, out);
        out += '}';
      } else {
        ++counts.removed;
      }
      continue;
    }
    out += prelude;
    out += '{';
    out += sanitize_declarations(block, strip_animation, counts);
    out += '}';
  }
}

}  // namespace

bool is_safe_value(std::string_view value) {
  // Every forbidden piece holds one of these characters; most values (numbers, paths, colours)
  // hold none and need no lower-cased copy.
  if (std::none_of(value.begin(), value.end(), [](char c) { return c == '\\' || c == '(' || c == ':' || c == '@'; }))
    return true;
  const std::string lower = ascii_lower(value);
  if (lower.find('\\') != std::string::npos) return false;
  static constexpr std::array<std::string_view, 9> kForbidden{"expression(", "image(",    "image-set(",
                                                              "cross-fade(", "element(",  "src(",
                                                              "javascript:", "vbscript:", "@import"};
  for (std::string_view f : kForbidden) {
    if (lower.find(f) != std::string::npos) return false;
  }
  for (size_t at = lower.find("url("); at != std::string::npos; at = lower.find("url(", at + 1)) {
    size_t p = at + 4;
    while (p < lower.size() &&
           (lower[p] == ' ' || lower[p] == '\t' || lower[p] == '\n' || lower[p] == '"' || lower[p] == '\''))
      ++p;
    if (p >= lower.size() || lower[p] != '#') return false;
  }
  return true;
}

std::string strip_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find("/*", pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, open - pos));
    const size_t close = text.find("*/", open + 2);
    if (close == std::string_view::npos) break;
    out += ' ';
    pos = close + 2;
  }
  return out;
}

std::string sanitize_declarations(std::string_view text, bool strip_animation, CssCounts& counts) {
  const std::string clean = strip_comments(text);
  std::string_view rest = clean;
  std::string out;
  bool more = true;
  while (more) {
    const size_t semi = find_top_level(rest, Stop::Semicolon);
    std::string_view piece = rest.substr(0, semi);
    more = semi != std::string_view::npos;
    if (more) rest.remove_prefix(semi + 1);

    piece = utf8::trim_white_space(piece);
    if (piece.empty()) continue;
    const size_t colon = piece.find(':');
    if (colon == std::string_view::npos) {
      ++counts.removed;
      continue;
    }
    const std::string_view property = utf8::trim_white_space(piece.substr(0, colon));
    const std::string_view value = utf8::trim_white_space(piece.substr(colon + 1));
    const std::string lower = ascii_lower(property);
    bool valid = !lower.empty();
    for (char c : lower) valid = valid && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    if (!valid || lower == "cursor" || lower == "behavior" || lower == "-moz-binding" || !is_safe_value(value) ||
        has_open_string(value)) {
      ++counts.removed;
      continue;
    }
    if (is_animation_property(lower)) {
      counts.animated = true;
      if (strip_animation) continue;
    }
    if (!out.empty()) out += ';';
    out += property;
    out += ':';
    out += value;
  }
  return out;
}

std::string sanitize_stylesheet(std::string_view text, bool strip_animation, CssCounts& counts) {
  const std::string clean = strip_comments(text);
  std::string out;
  out.reserve(clean.size());
  sheet_into(clean, strip_animation, counts, out, 0);
  return out;
}

}  // namespace lumadrift::agent::svg
