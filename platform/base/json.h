#pragma once
// Reading JSON text with the positions and duplicate-key check the record readers need.
// Headers that only pass JSON around include <nlohmann/json_fwd.hpp>; this one is for readers.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/error.h"

namespace lumadrift {

using Json = nlohmann::json;

// 1-based line and column of a byte offset in `text` (columns count bytes, as the readers report).
struct TextPosition {
  size_t line = 1;
  size_t column = 0;
};
TextPosition position_of(std::string_view text, size_t byte_offset);

// Parses `text`; a syntax error or an object that repeats a key throws Error with a message ending
// in " at line {} column {}". Keys of a parsed object are kept sorted (nlohmann's default map).
Json parse_json(std::string_view text);

// The first key repeated within one object somewhere inside the value of the top-level member
// `member` of the object `text`; nullopt when none is before the text ends or breaks. Parsed
// trees keep only one of two equal keys, so a reader that must refuse repeats asks the text.
std::optional<std::string> repeated_key_within(std::string_view text, std::string_view member);

// Compact text: no spaces or line breaks, keys in the order the value holds them.
std::string to_compact_json(const Json& value);

}  // namespace lumadrift
