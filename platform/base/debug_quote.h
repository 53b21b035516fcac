#pragma once
// A text as it shows in log fields and reader error messages: in double quotes, with quotes,
// backslashes and control characters escaped ("\n", "\u{7}").

#include <string>
#include <string_view>

namespace lumadrift {

std::string debug_quote(std::string_view text);

}  // namespace lumadrift
