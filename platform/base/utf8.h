#pragma once
// UTF-8 helpers shared by the layers that build text byte by byte.

#include <string>
#include <string_view>

namespace lumadrift {

// Appends the code point's UTF-8 bytes (one to four).
void append_utf8(std::string& out, char32_t code_point);

// The text with every byte that does not start a well-formed sequence replaced by U+FFFD, so paths
// and other raw bytes can be shown and compared as text.
std::string utf8_or_replacement(std::string_view raw);

// The longest start of `text` with at most `max_chars` code points; a sequence is never cut in half.
std::string_view utf8_prefix(std::string_view text, size_t max_chars);

}  // namespace lumadrift
