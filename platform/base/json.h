#pragma once
// Reading JSON text with the positions and duplicate-key check the record readers need, and the
// nesting limit every JSON from outside the program is read with. Headers that only pass JSON
// around include <nlohmann/json_fwd.hpp>; this one is for readers.
//
// parse_json is the one way text from outside (the page, a provider, a file, a stored row) becomes
// a Json: nlohmann's own parse has no depth limit, and printing or walking a tree nested tens of
// thousands deep overflows the stack.

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// The deepest nesting of arrays and objects read from outside; deeper text is refused.
inline constexpr size_t kMaxJsonDepth = 128;

// What parse_json does with a key repeated within one object.
enum class DuplicateKeys {
  Refuse,    // an error (stored records, where a repeat means a broken writer)
  KeepLast,  // the later value wins, as browsers and most servers read it (provider replies)
};

// Parses `text`; a syntax error, nesting deeper than kMaxJsonDepth ("recursion limit exceeded") or,
// unless told otherwise, an object that repeats a key throws Error with a message ending in
// " at line {} column {}" (the repeat: "duplicate key `k` in JSON object"). Keys of a parsed object
// are kept sorted (nlohmann's default map).
Json parse_json(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::Refuse);

// parse_json for callers that treat every unreadable text alike: nullopt instead of the error.
std::optional<Json> try_parse_json(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::Refuse);

// The byte offset of the bracket that opens the first array or object nested deeper than `limit`
// in JSON text (strings skipped); nullopt when none is. Does not check the syntax.
std::optional<size_t> nesting_deeper_than(std::string_view text, size_t limit = kMaxJsonDepth);
// Whether a value holds arrays or objects nested deeper than `limit` (walked without recursion),
// for trees that were built from text read elsewhere.
bool json_deeper_than(const Json& value, size_t limit = kMaxJsonDepth);

// The first key repeated within one object somewhere inside the value of the top-level member
// `member` of the object `text`; nullopt when none is before the text ends or breaks. Parsed
// trees keep only one of two equal keys, so a reader that must refuse repeats asks the text.
std::optional<std::string> repeated_key_within(std::string_view text, std::string_view member);

// Compact text: no spaces or line breaks, keys in the order the value holds them.
std::string to_compact_json(const Json& value);

// A number from outside as an integer of type T: an integer in T's range, or a finite float whose
// truncation is (12.0 reads as 12); anything else is nullopt. nlohmann's own conversion casts a float
// straight to the integer type, which is undefined for a value out of range ("index": 1e300).
template <typename T>
std::optional<T> json_integer(const Json& value) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    return std::in_range<T>(v) ? std::optional<T>(static_cast<T>(v)) : std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return std::in_range<T>(v) ? std::optional<T>(static_cast<T>(v)) : std::nullopt;
  }
  if (!value.is_number_float()) return std::nullopt;
  const double d = std::trunc(value.get<double>());
  // The upper bound is exclusive: max() + 1 is a power of two, so it is exact as a double.
  constexpr double below = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double above = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
  if (!(d >= below && d < above)) return std::nullopt;
  return static_cast<T>(d);
}

// The member `key` of `object` read by json_integer, or `fallback` when it is missing or not such a
// number.
template <typename T>
T integer_member(const Json& object, std::string_view key, T fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  return json_integer<T>(*it).value_or(fallback);
}

}  // namespace lumadrift
