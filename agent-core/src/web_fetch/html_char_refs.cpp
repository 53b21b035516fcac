/*
 * Decodes one character reference and appends its UTF-8 to the caller's string. A leading '#'
 * selects the numeric path, which parses digits and replaces unusable code points; anything else
 * is a name looked up in a constant table. When the start position is returned, nothing has been
 * appended.
 */
#include "agent-core/src/web_fetch/html_char_refs.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "agent-core/src/web_fetch/html_chars.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::web::html {
namespace {

struct Entity {
  std::string_view name;
  std::string_view value;
  bool legacy;  // also recognised without the closing ';'
};

constexpr Entity kEntities[] = {
#include "agent-core/src/web_fetch/html_entities.inc"
};

const Entity* find_entity(std::string_view name) {
  // A binary search, so the table must stay sorted by name in byte order. Callers pass the name
  // without '&' or ';', and case matters.
  const auto* it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                                    [](const Entity& e, std::string_view n) { return e.name < n; });
  return it != std::end(kEntities) && it->name == name ? it : nullptr;
}

// Numeric references in 0x80-0x9F name the windows-1252 characters there.
constexpr uint16_t kWindows1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                       0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

}  // namespace

const char* char_ref(const char* at, const char* end, bool in_attribute, std::string& out) {
  if (at < end && *at == '#') {
    const char* p = at + 1;
    const bool hex = p < end && (*p == 'x' || *p == 'X');
    if (hex) ++p;
    const char* digits = p;
    uint32_t cp = 0;
    bool overflow = false;
    while (p < end && (hex ? std::isxdigit(static_cast<unsigned char>(*p)) != 0 : is_digit(*p))) {
      const uint32_t d =
          is_digit(*p) ? static_cast<uint32_t>(*p - '0') : static_cast<uint32_t>(ascii_lower(*p) - 'a' + 10);
      // Tested before multiplying, so cp never exceeds 0x10FFFF * 16 + 15 and cannot wrap in 32
      // bits. Further digits are still consumed as part of the reference.
      if (cp > 0x10FFFF) {
        overflow = true;
      } else {
        cp = cp * (hex ? 16 : 10) + d;
      }
      ++p;
    }
    if (p == digits) return at;
    if (p < end && *p == ';') ++p;
    if (overflow || cp > 0x10FFFF || cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    // "&#128;" parses to 0x80, takes entry 0 and yields U+20AC.
    if (cp >= 0x80 && cp <= 0x9F) cp = kWindows1252[cp - 0x80];
    lumadrift::append_utf8(out, static_cast<char32_t>(cp));
    return p;
  }
  const char* p = at;
  while (p < end && p - at < 32 && is_alnum(*p)) ++p;
  if (p == at) return at;
  // A name with ';' that is not in the table falls through to the prefix search.
  if (p < end && *p == ';') {
    if (const Entity* e = find_entity(std::string_view(at, static_cast<size_t>(p - at)))) {
      out += e->value;
      return p + 1;
    }
  }
  // The longest prefix that names a character without the ';' (legacy names are at most 6 long).
  for (size_t n = std::min<size_t>(static_cast<size_t>(p - at), 6); n >= 2; --n) {
    const Entity* e = find_entity(std::string_view(at, n));
    if (e == nullptr || !e->legacy) continue;
    const char* after = at + n;
    // With a legacy name `copy`, "?a=1&copy=2" in an attribute stays literal. Returning here also
    // keeps shorter prefixes from being tried.
    if (in_attribute && after < end && (*after == '=' || is_alnum(*after))) return at;
    out += e->value;
    return after;
  }
  return at;
}

}  // namespace lumadrift::agent::web::html
