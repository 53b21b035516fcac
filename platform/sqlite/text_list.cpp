/*
 * Builds the JSON array by hand in a single pass over the bytes; an empty list gives `[]`.
 */
#include "platform/sqlite/text_list.h"

#include "platform/sqlite/error.h"

namespace lumadrift::sqlite {

std::string text_list(std::span<const std::string> texts) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t size = 2;
  // Two quotes and a comma for each text; escapes are not counted, so they may still make the
  // string grow.
  for (const auto& t : texts) size += t.size() + 3;
  std::string out;
  out.reserve(size);
  out += '[';
  for (const auto& t : texts) {
    if (out.size() > 1) out += ',';
    out += '"';
    for (const char ch : t) {
      const auto c = static_cast<unsigned char>(ch);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += ch;
      } else if (c == 0) {
        throw SqliteError("a text list cannot hold a NUL byte", 0);
      } else if (c < 0x20) {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else {
        out += ch;
      }
    }
    out += '"';
  }
  out += ']';
  return out;
}

}  // namespace lumadrift::sqlite
