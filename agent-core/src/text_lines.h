#pragma once

#include <string_view>
#include <vector>

namespace lumadrift::agent {

// Lines split at line feeds. A carriage return before a feed belongs to the line ending; a final
// feed starts no new line, so an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace lumadrift::agent
