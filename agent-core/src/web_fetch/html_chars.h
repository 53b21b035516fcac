#pragma once
// The character tests of the HTML grammar: ASCII only, as the grammar has them.

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/base/ascii.h"

namespace lumadrift::agent::web::html {

using ::lumadrift::ascii_lower;

// ascii_lower() as a table, for loops over names that should not branch on each letter.
inline constexpr std::array<char, 256> kLowerCase = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = ascii_lower(static_cast<char>(c));
  return table;
}();

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

inline bool all_space(std::string_view s) {
  for (char c : s) {
    if (!is_space(c)) return false;
  }
  return true;
}

inline size_t leading_space(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && is_space(s[n])) ++n;
  return n;
}

}  // namespace lumadrift::agent::web::html
