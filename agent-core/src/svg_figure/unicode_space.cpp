#include "agent-core/src/svg_figure/unicode_space.h"

namespace lumadrift::agent::svg {

size_t unicode_space_at(std::string_view t, size_t pos) {
  if (pos >= t.size()) return 0;
  const auto b = [&](size_t i) { return pos + i < t.size() ? static_cast<unsigned char>(t[pos + i]) : 0u; };
  const unsigned c0 = b(0);
  if ((c0 >= 0x09 && c0 <= 0x0D) || c0 == 0x20) return 1;
  if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c0 == 0xE2 && b(1) == 0x80) {
    const unsigned c2 = b(2);
    if ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)
      return 3;  // U+2000-200A, 2028, 2029, 202F
  }
  if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::string_view trim_space_start(std::string_view text) {
  size_t n;
  while ((n = unicode_space_at(text, 0)) != 0) text.remove_prefix(n);
  return text;
}

std::string_view trim_space(std::string_view text) {
  text = trim_space_start(text);
  // Scan forward to find where the trailing run of white space begins.
  size_t end = 0, pos = 0;
  while (pos < text.size()) {
    const size_t n = unicode_space_at(text, pos);
    if (n) {
      pos += n;
    } else {
      ++pos;
      end = pos;
    }
  }
  // `end` may sit inside a multi-byte non-space character only if one of its continuation bytes
  // looked like a space start, which UTF-8 rules out (continuation bytes are 0x80-0xBF).
  return text.substr(0, end);
}

}  // namespace lumadrift::agent::svg
