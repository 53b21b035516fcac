#include "platform/base/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace lumadrift {

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

namespace utf8 {
namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// How far the bytes at `pos` follow a well-formed sequence: the length its lead byte asks for (0 for
// a byte no sequence starts with) and how many of the bytes there fit it, the lead included.
struct SequencePrefix {
  size_t need = 0;
  size_t have = 0;
};

SequencePrefix sequence_prefix(std::string_view text, size_t pos) {
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return {1, 1};
  SequencePrefix p;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    p.need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    p.need = 3;
    if (c == 0xE0) low = 0xA0;   // below: overlong
    if (c == 0xED) high = 0x9F;  // above: surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    p.need = 4;
    if (c == 0xF0) low = 0x90;   // below: overlong
    if (c == 0xF4) high = 0x8F;  // above: past U+10FFFF
  } else {
    return p;
  }
  p.have = 1;
  while (p.have < p.need && pos + p.have < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos + p.have]);
    if (p.have == 1 ? (b < low || b > high) : !is_continuation(b)) break;
    ++p.have;
  }
  return p;
}

// One step of a walk: the well-formed sequence at `pos`, or the one byte that starts none.
size_t step(std::string_view text, size_t pos) { return std::max<size_t>(1, sequence_length(text, pos)); }

}  // namespace

// The tokenizer and the wrapper decode every character of long texts: this reads a sequence in one
// pass, then rejects the values its length may not carry (overlong forms, surrogates, past U+10FFFF).
Decoded decode_at(std::string_view text, size_t pos) {
  if (pos >= text.size()) return {};
  const size_t left = text.size() - pos;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const unsigned char c = s[0];
  if (c < 0x80) return {c, 1};
  if (c < 0xC2) return {};
  if (c < 0xE0) {
    if (left < 2 || !is_continuation(s[1])) return {};
    return {char32_t(c & 0x1F) << 6 | (s[1] & 0x3F), 2};
  }
  if (c < 0xF0) {
    if (left < 3 || !is_continuation(s[1]) || !is_continuation(s[2])) return {};
    const char32_t cp = char32_t(c & 0x0F) << 12 | char32_t(s[1] & 0x3F) << 6 | (s[2] & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, 3};
  }
  if (c < 0xF5) {
    if (left < 4 || !is_continuation(s[1]) || !is_continuation(s[2]) || !is_continuation(s[3])) return {};
    const char32_t cp =
        char32_t(c & 0x07) << 18 | char32_t(s[1] & 0x3F) << 12 | char32_t(s[2] & 0x3F) << 6 | (s[3] & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) return {};
    return {cp, 4};
  }
  return {};
}

namespace detail {
size_t multibyte_sequence_length(std::string_view text, size_t pos) { return decode_at(text, pos).length; }
}  // namespace detail

std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) out += decode(text, i);
  return out;
}

size_t ill_formed_length(std::string_view text, size_t pos) {
  if (pos >= text.size()) return 0;
  return std::max<size_t>(1, sequence_prefix(text, pos).have);
}

size_t incomplete_tail(std::string_view text) {
  for (size_t back = 1; back <= std::min<size_t>(3, text.size()); ++back) {
    const size_t start = text.size() - back;
    if (is_continuation(static_cast<unsigned char>(text[start]))) continue;
    const SequencePrefix p = sequence_prefix(text, start);
    return p.need > back && p.have == back ? back : 0;
  }
  return 0;
}

size_t first_invalid(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      // Runs of ASCII, the bulk of most text, are passed over eight bytes at a time: a check of a
      // file of gigabytes reads all of it.
      ++i;
      for (uint64_t word = 0; i + sizeof word <= text.size(); i += sizeof word) {
        std::memcpy(&word, text.data() + i, sizeof word);
        if (word & 0x8080808080808080ull) break;
      }
      continue;
    }
    const size_t n = sequence_length(text, i);
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

bool is_valid(std::string_view text) { return first_invalid(text) == std::string_view::npos; }

size_t count_chars(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i += step(text, i)) ++n;
  return n;
}

size_t char_offset(std::string_view text, size_t n) {
  size_t i = 0;
  for (; n > 0 && i < text.size(); --n) i += step(text, i);
  return i;
}

size_t floor_char_boundary(std::string_view text, size_t i) {
  if (i >= text.size()) return text.size();
  if (!is_continuation(static_cast<unsigned char>(text[i]))) return i;
  // A sequence that spans `i` starts at most three bytes before it.
  for (size_t back = 1; back <= std::min<size_t>(3, i); ++back) {
    const size_t start = i - back;
    if (is_continuation(static_cast<unsigned char>(text[start]))) continue;
    // A well-formed sequence, or the start of one the text ends in (a buffer cut short), spans it.
    const SequencePrefix p = sequence_prefix(text, start);
    const bool spans = p.have > back && (p.have == p.need || start + p.have == text.size());
    return spans ? start : i;
  }
  return i;
}

size_t ceil_char_boundary(std::string_view text, size_t i) {
  const size_t floor = floor_char_boundary(text, i);
  if (floor == i || floor == text.size()) return floor;
  const size_t n = sequence_length(text, floor);
  return n > 0 ? floor + n : text.size();
}

bool is_char_boundary(std::string_view text, size_t i) { return floor_char_boundary(text, i) == i; }

}  // namespace utf8

std::string utf8_or_replacement(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    const size_t n = utf8::sequence_length(raw, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(raw, i, n);
    i += n;
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, size_t max_chars) {
  return text.substr(0, utf8::char_offset(text, max_chars));
}

namespace utf8 {

size_t white_space_at(std::string_view t, size_t pos) {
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

std::string_view trim_white_space_start(std::string_view text) {
  while (const size_t n = white_space_at(text)) text.remove_prefix(n);
  return text;
}

std::string_view trim_white_space(std::string_view text) { return trim_white_space_end(trim_white_space_start(text)); }

std::string_view trim_white_space_end(std::string_view text) {
  while (!text.empty()) {
    const size_t start = floor_char_boundary(text, text.size() - 1);
    const size_t n = white_space_at(text, start);
    if (n == 0 || start + n != text.size()) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace utf8

}  // namespace lumadrift
