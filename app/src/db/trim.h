#pragma once
// Trimming of stored texts (history entries, the title filter): Unicode white space (the White_Space
// property, e.g. U+3000 IDEOGRAPHIC SPACE or U+00A0 NO-BREAK SPACE), not only ASCII blanks.

#include <string_view>

namespace lumadrift::app {

// The text without the white space at both ends; a byte sequence that is not UTF-8 stops the trim.
std::string_view trim_white_space(std::string_view text);

}  // namespace lumadrift::app
