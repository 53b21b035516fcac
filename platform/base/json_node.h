#pragma once
// JSON text read into a tree that remembers where each value ends, so that a reader can say where
// in the text a value was wrong ("invalid type: ..., expected ... at line 1 column 9"). Members keep
// the order of the text and duplicates are kept (the readers refuse them with their own message).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace lumadrift {

struct JsonNode {
  enum class Kind : uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };
  static constexpr size_t kNoOffset = static_cast<size_t>(-1);
  struct Member;

  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t int_value = 0;    // Kind::Int (negative integers)
  uint64_t uint_value = 0;  // Kind::UInt (non-negative integers)
  double float_value = 0;   // Kind::Float
  std::string string;
  std::vector<JsonNode> items;
  std::vector<Member> members;
  size_t end = kNoOffset;  // the byte just past the value in the text it was read from
};

struct JsonNode::Member {
  std::string key;
  size_t key_end = JsonNode::kNoOffset;
  JsonNode value;
};

// A reading failure: the reader's text and the offset just past the failing part of the text.
class JsonReadError : public Error {
 public:
  JsonReadError(std::string message, size_t offset) : Error(std::move(message)), offset_(offset) {}
  size_t offset() const noexcept { return offset_; }

 private:
  size_t offset_;
};

// Parses the whole text as one JSON value (white space around it allowed). Syntax errors and nesting
// deeper than kMaxJsonDepth throw JsonReadError.
JsonNode parse_json_node(std::string_view text);

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_node(const JsonNode& node);
// "invalid type: {found}, expected {expected}" / "invalid value: ...", at the node's end.
[[noreturn]] void fail_invalid_type(const JsonNode& node, std::string_view expected);
[[noreturn]] void fail_invalid_value(const JsonNode& node, std::string_view expected);

// Shortest text that reads back to the same double, integral values with ".0", exponent form for
// very large or small magnitudes ("1e20", "1.5e-7"); "NaN", "inf" and "-inf" for the rest.
std::string format_float_shortest(double value);

}  // namespace lumadrift
