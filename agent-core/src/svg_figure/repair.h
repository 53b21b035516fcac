#pragma once
// Closing an SVG text that a streaming reply cut off: the text is cut back to the end of the last
// complete piece of markup (an unfinished tag, comment, character data section, instruction or
// trailing reference is dropped) and end tags are appended for every element still open. It only
// tracks tags; whatever it cannot make well-formed is left for the parser to reject.

#include <optional>
#include <string>
#include <string_view>

namespace lumadrift::agent::svg {

// Nothing until a complete start tag of an `svg` element (or a name ending in ":svg") was seen.
std::optional<std::string> close_partial_svg(std::string_view text);

}  // namespace lumadrift::agent::svg
