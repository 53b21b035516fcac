#pragma once
// Header lists as sent and received: ordered name/value pairs, names compared without case.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumadrift::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header called `name` (ASCII case-insensitive).
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

bool header_name_equals(std::string_view a, std::string_view b);

}  // namespace lumadrift::http
