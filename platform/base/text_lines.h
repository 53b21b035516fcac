#pragma once

#include <string_view>
#include <vector>

namespace lumadrift {

// Lines split at line feeds. A carriage return before a feed belongs to the line ending; a final
// feed starts no new line, so an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// Lines split at line feeds only, as a line reader gives them: a carriage return stays in its line;
// a final feed starts no new line.
std::vector<std::string_view> split_at_line_feeds(std::string_view text);

}  // namespace lumadrift
