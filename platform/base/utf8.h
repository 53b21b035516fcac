#pragma once
// UTF-8 helpers shared by the layers that build text byte by byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumadrift {

// Appends the code point's UTF-8 bytes (one to four).
void append_utf8(std::string& out, char32_t code_point);

// The text with every byte that does not start a well-formed sequence replaced by U+FFFD, so paths
// and other raw bytes can be shown and compared as text.
std::string utf8_or_replacement(std::string_view raw);

// The longest start of `text` with at most `max_chars` code points; a sequence is never cut in half.
std::string_view utf8_prefix(std::string_view text, size_t max_chars);

namespace utf8 {

// Strict validation: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid(std::string_view text);
// The byte offset of the first invalid sequence, or npos when the text is valid.
size_t first_invalid(std::string_view text);

// True when `i` is 0, the size, or the first byte of a character.
inline bool is_char_boundary(std::string_view text, size_t i) {
  if (i == 0 || i >= text.size()) return i <= text.size();
  return (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}
// The largest character start at or below `i` (i clamped to the size).
size_t floor_char_boundary(std::string_view text, size_t i);
// The smallest character start at or above `i` (the size when none).
size_t ceil_char_boundary(std::string_view text, size_t i);

// Decodes the character at `i` (valid text assumed); advances `i` past it.
char32_t decode(std::string_view text, size_t& i);

// Unicode's White_Space: the C locale's blanks, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
// The byte length of the White_Space character starting at `pos`, 0 when there is none: only its one
// well-formed encoding counts (an overlong form or a broken sequence is not white space).
size_t white_space_at(std::string_view text, size_t pos = 0);
// `text` without the White_Space characters at its ends, or at its start only.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);

}  // namespace utf8

}  // namespace lumadrift
