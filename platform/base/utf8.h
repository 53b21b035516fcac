#pragma once
// UTF-8 helpers shared by the layers that build text byte by byte.
//
// Well-formed means the one encoding the standard allows: no overlong forms, no surrogates, nothing
// above U+10FFFF. Where a helper meets bytes that are not, each byte that starts no well-formed
// sequence counts as one character, as utf8_or_replacement shows it (one U+FFFD a byte).

#include <cstddef>
#include <string>
#include <string_view>

namespace lumadrift {

// Appends the code point's UTF-8 bytes (one to four); a surrogate or a value above U+10FFFF, which
// have no encoding, appends U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

// The text with every byte that does not start a well-formed sequence replaced by U+FFFD, so paths
// and other raw bytes can be shown and compared as text.
std::string utf8_or_replacement(std::string_view raw);

// The longest start of `text` with at most `max_chars` characters; a sequence is never cut in half.
std::string_view utf8_prefix(std::string_view text, size_t max_chars);

namespace utf8 {

namespace detail {
size_t multibyte_sequence_length(std::string_view text, size_t pos);
}

// The byte length of the well-formed sequence at `pos`: 1 to 4, or 0 when there is none (an
// ill-formed or cut sequence, a stray continuation byte, or `pos` at the end).
inline size_t sequence_length(std::string_view text, size_t pos = 0) {
  if (pos >= text.size()) return 0;
  if (static_cast<unsigned char>(text[pos]) < 0x80) return 1;
  return detail::multibyte_sequence_length(text, pos);
}

// The code point at `pos` with its byte length; the length is 0 where sequence_length is.
struct Decoded {
  char32_t code_point = 0;
  size_t length = 0;
};
Decoded decode_at(std::string_view text, size_t pos);

// Decodes the character at `i` and advances `i` past it; a byte that starts no well-formed sequence
// decodes as U+FFFD and advances one byte.
inline char32_t decode(std::string_view text, size_t& i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  const Decoded d = decode_at(text, i);
  if (d.length == 0) {
    ++i;
    return 0xFFFD;
  }
  i += d.length;
  return d.code_point;
}

// The text's code points, each ill-formed byte as U+FFFD.
std::u32string to_code_points(std::string_view text);

// How many bytes at `pos` a decoder of the web replaces by one U+FFFD when no well-formed sequence
// starts there: the longest start of one that is there, at least one byte.
size_t ill_formed_length(std::string_view text, size_t pos);

// The length of the end of `text` that begins a well-formed sequence but stops before its last byte
// (0 to 3): what a reader of pieces keeps for the next one.
size_t incomplete_tail(std::string_view text);

// Strict validation: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid(std::string_view text);
// The byte offset of the first invalid sequence, or npos when the text is valid.
size_t first_invalid(std::string_view text);

// The number of characters (code points of well-formed text).
size_t count_chars(std::string_view text);
// The byte offset of the character numbered `n` from 0, the size when the text has no more.
size_t char_offset(std::string_view text, size_t n);

// True when `i` is 0, the size, or a place no well-formed sequence spans, nor the well-formed start of
// one that the text ends in (so a buffer read a few bytes past a limit cuts as the whole text would).
bool is_char_boundary(std::string_view text, size_t i);
// The largest character boundary at or below `i` (i clamped to the size).
size_t floor_char_boundary(std::string_view text, size_t i);
// The smallest character boundary at or above `i` (the size when none).
size_t ceil_char_boundary(std::string_view text, size_t i);
// The longest start of `text` of at most `max_bytes` bytes that does not end inside a character.
inline std::string_view byte_prefix(std::string_view text, size_t max_bytes) {
  return text.substr(0, floor_char_boundary(text, max_bytes));
}

// Unicode's White_Space: the C locale's blanks, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
// The byte length of the White_Space character starting at `pos`, 0 when there is none: only its one
// well-formed encoding counts (an overlong form or a broken sequence is not white space).
size_t white_space_at(std::string_view text, size_t pos = 0);
// `text` without the White_Space characters at its ends, or at one end only.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

}  // namespace utf8

}  // namespace lumadrift
