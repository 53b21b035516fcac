#pragma once
// Unicode White_Space in UTF-8 text, for the places where figure text is split or trimmed the way a
// Unicode-aware reader would (tag names, view boxes, declarations).

#include <cstddef>
#include <string_view>

namespace lumadrift::agent::svg {

// Byte length of the White_Space character starting at `pos`, or 0 when there is none.
size_t unicode_space_at(std::string_view text, size_t pos);

std::string_view trim_space(std::string_view text);
std::string_view trim_space_start(std::string_view text);

}  // namespace lumadrift::agent::svg
