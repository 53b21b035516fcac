#pragma once
// ASCII case and white space, independent of the process's locale. Bytes outside ASCII (UTF-8
// sequences among them) pass through unchanged.

#include <string>
#include <string_view>

namespace lumadrift {

// What std::isspace counts as white space in the C locale.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// The same set as kAsciiSpace, as two comparisons: a search of kAsciiSpace is a call into the C
// library for every character, and the writers of large texts test every character.
constexpr bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
// Equal but for ASCII case. Inline: parsers compare every name they meet this way.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}
constexpr bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// The text without the bytes of `blanks` at its start, its end, or both.
std::string_view trim_start(std::string_view text, std::string_view blanks = kAsciiSpace);
std::string_view trim_end(std::string_view text, std::string_view blanks = kAsciiSpace);
std::string_view trim(std::string_view text, std::string_view blanks = kAsciiSpace);

}  // namespace lumadrift
