/*
 * Finds headers by scanning the list in order, so among duplicates the first one's value is
 * returned, as a copy.
 */
#include "platform/http/headers.h"

#include "platform/base/ascii.h"

namespace lumadrift::http {

bool header_name_equals(std::string_view a, std::string_view b) { return ascii_iequals(a, b); }

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (header_name_equals(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace lumadrift::http
