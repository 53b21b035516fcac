#pragma once
// Bringing a transcript into a form a fixed character grid can show, and wrapping it into lines.
// The dimming markers U+000E (start) and U+000F (end) pass through and take no column; U+2588 marks
// a line break between normalising and wrapping and never reaches the painters.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumadrift::agent::snapcompact {

inline constexpr char32_t kDimStart = 0x0E;
inline constexpr char32_t kDimEnd = 0x0F;
inline constexpr char32_t kBreakMark = 0x2588;

// Two cells in the bitmap shapes: Hangul Jamo, CJK, Hangul syllables, full-width forms and the like.
bool is_wide(char32_t c);

// Terminal escape sequences (CSI, OSC and two-character escapes) removed.
std::u32string strip_ansi(std::u32string_view text);

// Controls dropped, spaces collapsed, each run of line breaks one U+2588, typographic characters
// as ASCII; a character no font draws becomes the ASCII part of its compatibility decomposition,
// stays when it is a letter or wide (the painters show a placeholder), or is dropped.
std::u32string normalize(std::u32string_view text, const std::function<bool(char32_t)>& has_glyph);

// Word wrap at `columns`; wide characters take two columns when `wide_double`. No empty lines,
// except the single empty line for 0 columns.
std::vector<std::u32string> wrap(std::u32string_view text, size_t columns, bool wide_double);

// UTF-8 <-> code points; invalid UTF-8 becomes U+FFFD.
std::u32string to_u32(std::string_view text);
std::string to_utf8(std::u32string_view text);

}  // namespace lumadrift::agent::snapcompact
