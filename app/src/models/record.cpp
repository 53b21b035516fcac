/*
 * Parses JSON text into a tree of nodes, fills records from such trees and writes records back as
 * JSON, driven by field tables. Text comes in through Parser and an in-memory Json value through
 * node_from_json; both sort integers into kinds by the same rule, so the readers need not know the
 * source. read_record matches a node against a schema and calls the fields' readers, while the
 * write functions walk the same table into a JsonWriter. Failures are thrown as RecordError with
 * an offset, which read_text_with_positions turns into a line and column.
 */
#include "app/src/models/record.h"

#include <cctype>
#include <charconv>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/base/debug_quote.h"
#include "platform/base/json.h"

namespace lumadrift::app::models {

// ---------------------------------------------------------------------------------------------
// Parser of stored JSON text.

namespace {

// The deepest value the readers take (the top value is at depth 0).
constexpr int kMaxNodeDepth = static_cast<int>(kMaxJsonDepth);

// A recursive descent parser around one cursor, pos_, which each step leaves just past what it
// consumed. s_ is only a view, so the text must outlive the parser. pos_ is never reset, so one
// object parses one document.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  JsonNode parse_document() {
    JsonNode node = parse_value(0);
    skip_ws();
    // Only whitespace may follow the top value; "1 2" fails at the 2.
    if (pos_ < s_.size()) fail_here("trailing characters");
    return node;
  }

 private:
  [[noreturn]] void fail_at(std::string message, size_t offset) { throw RecordError(std::move(message), offset); }
  // Syntax errors point just past the offending byte.
  [[noreturn]] void fail_here(std::string message) { fail_at(std::move(message), std::min(pos_ + 1, s_.size())); }

  void skip_ws() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        ++pos_;
      } else {
        break;
      }
    }
  }

  JsonNode parse_value(int depth) {
    // Tested before anything is read, so hostile or broken input cannot deepen the recursion past
    // the limit. A value inside three containers has depth 3.
    if (depth > kMaxNodeDepth) fail_here("recursion limit exceeded");
    skip_ws();
    if (pos_ >= s_.size()) fail_at("EOF while parsing a value", s_.size());
    JsonNode node;
    const char c = s_[pos_];
    switch (c) {
      case '{': parse_object(node, depth); break;
      case '[': parse_array(node, depth); break;
      case '"':
        node.kind = JsonNode::Kind::String;
        node.string = parse_string();
        break;
      case 't':
        expect_word("true");
        node.kind = JsonNode::Kind::Bool;
        node.boolean = true;
        break;
      case 'f':
        expect_word("false");
        node.kind = JsonNode::Kind::Bool;
        break;
      // Sets no kind, so it relies on a new JsonNode being Null.
      case 'n': expect_word("null"); break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          parse_number(node);
        } else {
          fail_here("expected value");
        }
    }
    // Just past the value. The readers report type, value and missing-field errors at this offset.
    node.end = pos_;
    return node;
  }

  // Does not look at what follows the word: in "truex" the word matches and the caller then fails
  // on the x.
  void expect_word(std::string_view word) {
    for (char w : word) {
      if (pos_ >= s_.size()) fail_at("EOF while parsing a value", s_.size());
      if (s_[pos_] != w) fail_here("expected ident");
      ++pos_;
    }
  }

  void parse_object(JsonNode& node, int depth) {
    node.kind = JsonNode::Kind::Object;
    ++pos_;  // '{'
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return;
    }
    for (;;) {
      skip_ws();
      if (pos_ >= s_.size()) fail_at("EOF while parsing an object", s_.size());
      if (s_[pos_] != '"') fail_here("key must be a string");
      JsonMember member;
      member.key = parse_string();
      // Kept apart from the value's end for errors about the key itself, such as a duplicate
      // field.
      member.key_end = pos_;
      skip_ws();
      if (pos_ >= s_.size()) fail_at("EOF while parsing an object", s_.size());
      if (s_[pos_] != ':') fail_here("expected `:`");
      ++pos_;
      member.value = parse_value(depth + 1);
      // Repeated keys are all kept in input order. Each reader decides what they mean: read_record
      // refuses them, the string map lets the last one win.
      node.members.push_back(std::move(member));
      if (!another_item('}', "EOF while parsing an object", "expected `,` or `}`")) return;
    }
  }

  void parse_array(JsonNode& node, int depth) {
    node.kind = JsonNode::Kind::Array;
    ++pos_;  // '['
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return;
    }
    for (;;) {
      node.items.push_back(parse_value(depth + 1));
      if (!another_item(']', "EOF while parsing a list", "expected `,` or `]`")) return;
    }
  }

  // After an item of an object or a list: true when a comma leads on to another item, false when
  // `close` ends the container (consumed either way).
  bool another_item(char close, const char* eof_message, const char* expected) {
    skip_ws();
    if (pos_ >= s_.size()) fail_at(eof_message, s_.size());
    if (s_[pos_] == ',') {
      ++pos_;
      skip_ws();
      // Looks past the comma so that "[1,]" is reported as a trailing comma and not as a missing
      // value.
      if (pos_ < s_.size() && s_[pos_] == close) fail_here("trailing comma");
      return true;
    }
    if (s_[pos_] == close) {
      ++pos_;
      return false;
    }
    fail_here(expected);
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  uint32_t parse_hex4() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= s_.size()) fail_at("EOF while parsing a string", s_.size());
      const int h = hex_value(s_[pos_]);
      if (h < 0) fail_here("invalid escape");
      // The first digit ends up highest: 00e9 gives 0xE9.
      v = (v << 4) | static_cast<uint32_t>(h);
      ++pos_;
    }
    return v;
  }

  // 0xE9 takes the two-byte branch: 0xC0 | 3 is 0xC3 and 0x80 | 0x29 is 0xA9. Surrogate halves
  // must be joined or refused before the call, since the three-byte branch would encode them as
  // they are.
  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string parse_string() {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      // Copy the run of plain bytes at once.
      size_t run = pos_;
      while (run < s_.size()) {
        // Unsigned, because where char is signed the bytes from 0x80 up would count as below 0x20
        // and be refused. Such bytes are copied unchanged.
        const auto c = static_cast<unsigned char>(s_[run]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++run;
      }
      out.append(s_.data() + pos_, run - pos_);
      pos_ = run;
      if (pos_ >= s_.size()) fail_at("EOF while parsing a string", s_.size());
      const char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c != '\\') fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      ++pos_;
      if (pos_ >= s_.size()) fail_at("EOF while parsing a string", s_.size());
      // The cursor moves past the escape letter here, so the errors below use pos_ itself, not
      // fail_here, which would add one more.
      const char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = parse_hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
              pos_ += 2;
              const uint32_t low = parse_hex4();
              if (low < 0xDC00 || low > 0xDFFF) fail_at("lone leading surrogate in hex escape", pos_);
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              fail_at("lone leading surrogate in hex escape", pos_);
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            fail_at("lone leading surrogate in hex escape", pos_);
          }
          append_utf8(out, cp);
          break;
        }
        default: fail_at("invalid escape", pos_);
      }
    }
  }

  // Walks the text by JSON's number grammar first and converts the walked span afterwards.
  // from_chars alone would be too lenient, as it takes "01".
  void parse_number(JsonNode& node) {
    const size_t start = pos_;
    bool negative = false;
    if (s_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    if (pos_ >= s_.size()) fail_at("EOF while parsing a value", s_.size());
    if (s_[pos_] == '0') {
      ++pos_;
      if (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') fail_here("invalid number");
    } else if (s_[pos_] >= '1' && s_[pos_] <= '9') {
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    } else {
      fail_here("invalid number");
    }
    bool is_float = false;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (pos_ >= s_.size() || !(s_[pos_] >= '0' && s_[pos_] <= '9')) fail_here("invalid number");
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size() || !(s_[pos_] >= '0' && s_[pos_] <= '9')) fail_here("invalid number");
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    if (!is_float) {
      if (negative) {
        int64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc()) {
          // Int stands for values below zero and UInt for the rest, so "-0" becomes UInt 0.
          // read_signed and read_u64 depend on this split.
          node.kind = v < 0 ? JsonNode::Kind::Int : JsonNode::Kind::UInt;
          node.int_value = v;
          node.uint_value = static_cast<uint64_t>(v < 0 ? 0 : v);
          return;
        }
      } else {
        uint64_t v = 0;
        // An integer that fits keeps its exact value. 18446744073709551616 is one too large, so
        // the conversion reports an error and control falls to the double below.
        if (std::from_chars(first, last, v).ec == std::errc()) {
          node.kind = JsonNode::Kind::UInt;
          node.uint_value = v;
          return;
        }
      }
    }
    // Fractions, exponents and integers beyond 64 bits read as doubles.
    double d = 0;
    const auto result = std::from_chars(first, last, d);
    if (result.ec != std::errc() && result.ec != std::errc::result_out_of_range) fail_here("invalid number");
    if (!std::isfinite(d)) fail_at("number out of range", pos_);
    node.kind = JsonNode::Kind::Float;
    node.float_value = d;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

JsonNode parse_json_node(std::string_view text) { return Parser(text).parse_document(); }

namespace {

// Values nest at most as deep as the text reader allows (it counts the same way): argument trees
// come from the page, and one nested tens of thousands deep would overflow the stack here.
JsonNode node_from_json_at(const Json& value, int depth) {
  if (depth > kMaxNodeDepth) throw RecordError("recursion limit exceeded", JsonNode::kNoOffset);
  JsonNode node;
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: break;
    case Json::value_t::boolean:
      node.kind = JsonNode::Kind::Bool;
      node.boolean = value.get<bool>();
      break;
    case Json::value_t::number_unsigned:
      node.kind = JsonNode::Kind::UInt;
      node.uint_value = value.get<uint64_t>();
      break;
    case Json::value_t::number_integer: {
      const auto v = value.get<int64_t>();
      // The parser's split again: a signed 5 becomes UInt 5, so that read_u64 accepts it from
      // either source.
      node.kind = v < 0 ? JsonNode::Kind::Int : JsonNode::Kind::UInt;
      node.int_value = v;
      node.uint_value = static_cast<uint64_t>(v < 0 ? 0 : v);
      break;
    }
    case Json::value_t::number_float:
      node.kind = JsonNode::Kind::Float;
      node.float_value = value.get<double>();
      break;
    case Json::value_t::string:
      node.kind = JsonNode::Kind::String;
      node.string = value.get_ref<const std::string&>();
      break;
    case Json::value_t::array:
      node.kind = JsonNode::Kind::Array;
      node.items.reserve(value.size());
      for (const auto& item : value) node.items.push_back(node_from_json_at(item, depth + 1));
      break;
    case Json::value_t::object:
      node.kind = JsonNode::Kind::Object;
      node.members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) {
        // There is no source text here, so an error about the key carries no position.
        node.members.push_back(JsonMember{it.key(), JsonNode::kNoOffset, node_from_json_at(it.value(), depth + 1)});
      }
      break;
    // The node is an array without items; the bytes are not carried over.
    case Json::value_t::binary: node.kind = JsonNode::Kind::Array; break;
  }
  return node;
}

}  // namespace

JsonNode node_from_json(const Json& value) { return node_from_json_at(value, 0); }

namespace {
// Recurses without a depth test of its own and relies on the tree having been limited when it was
// built.
void write_node(const JsonNode& node, JsonWriter& w) {
  switch (node.kind) {
    case JsonNode::Kind::Null: w.null(); break;
    case JsonNode::Kind::Bool: w.boolean(node.boolean); break;
    case JsonNode::Kind::Int: w.int64(node.int_value); break;
    case JsonNode::Kind::UInt: w.uint64(node.uint_value); break;
    case JsonNode::Kind::Float: w.float64(node.float_value); break;
    case JsonNode::Kind::String: w.string(node.string); break;
    case JsonNode::Kind::Array:
      w.begin_array();
      for (const auto& item : node.items) write_node(item, w);
      w.end_array();
      break;
    case JsonNode::Kind::Object:
      w.begin_object();
      for (const auto& m : node.members) {
        w.key(m.key);
        write_node(m.value, w);
      }
      w.end_object();
      break;
  }
}
}  // namespace

// The result is equivalent JSON, not the source text: whitespace is gone, and 1e2, read as a
// double, comes out as 100.0.
std::string node_to_json_text(const JsonNode& node) {
  std::string out;
  JsonWriter w(out);
  write_node(node, w);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Error texts.

std::string describe_found(const JsonNode& node) {
  switch (node.kind) {
    case JsonNode::Kind::Null: return "null";
    case JsonNode::Kind::Bool: return fmt::format("boolean `{}`", node.boolean ? "true" : "false");
    case JsonNode::Kind::Int: return fmt::format("integer `{}`", node.int_value);
    case JsonNode::Kind::UInt: return fmt::format("integer `{}`", node.uint_value);
    case JsonNode::Kind::Float: return fmt::format("floating point `{}`", format_f64(node.float_value));
    case JsonNode::Kind::String: return "string " + debug_quote(node.string);
    case JsonNode::Kind::Array: return "sequence";
    case JsonNode::Kind::Object: return "map";
  }
  return "value";
}

void fail_invalid_type(const JsonNode& node, std::string_view expected) {
  // Throws in every case, which lets callers go on as if the kind were right. Example: "invalid
  // type: boolean `true`, expected a string".
  throw RecordError(fmt::format("invalid type: {}, expected {}", describe_found(node), expected), node.end);
}

void fail_invalid_value(const JsonNode& node, std::string_view expected) {
  throw RecordError(fmt::format("invalid value: {}, expected {}", describe_found(node), expected), node.end);
}

void fail_not_sequence(const JsonNode& node) { fail_invalid_type(node, "a sequence"); }

void read_string(const JsonNode& node, std::string& out) {
  if (node.kind != JsonNode::Kind::String) fail_invalid_type(node, "a string");
  out = node.string;
}

void read_bool(const JsonNode& node, bool& out) {
  if (node.kind != JsonNode::Kind::Bool) fail_invalid_type(node, "a boolean");
  out = node.boolean;
}

namespace {

// A signed integer of type T: negatives arrive as Int, the rest as UInt; either may be out of range.
template <typename T>
void read_signed(const JsonNode& node, T& out, const char* type_name) {
  if (node.kind == JsonNode::Kind::Int) {
    // For int64_t each Int already fits, so the test exists only for narrower types. With int32_t,
    // -2147483649 is refused here.
    if constexpr (sizeof(T) < sizeof(int64_t)) {
      if (node.int_value < std::numeric_limits<T>::min()) fail_invalid_value(node, type_name);
    }
    out = static_cast<T>(node.int_value);
  } else if (node.kind == JsonNode::Kind::UInt) {
    // Compared as unsigned, since casting node.uint_value to T first could turn a too large number
    // into one that seems to fit.
    if (node.uint_value > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      fail_invalid_value(node, type_name);
    }
    out = static_cast<T>(node.uint_value);
  } else {
    fail_invalid_type(node, type_name);
  }
}

}  // namespace

void read_i64(const JsonNode& node, int64_t& out) { read_signed(node, out, "i64"); }

void read_i32(const JsonNode& node, int32_t& out) { read_signed(node, out, "i32"); }

void read_u64(const JsonNode& node, uint64_t& out) {
  if (node.kind == JsonNode::Kind::UInt) {
    out = node.uint_value;
  } else if (node.kind == JsonNode::Kind::Int) {
    // An Int is below zero by construction: the type is right and only the value is not.
    fail_invalid_value(node, "u64");
  } else {
    fail_invalid_type(node, "u64");
  }
}

void read_f64(const JsonNode& node, double& out) {
  switch (node.kind) {
    case JsonNode::Kind::Float: out = node.float_value; break;
    case JsonNode::Kind::Int: out = static_cast<double>(node.int_value); break;
    // Whole numbers are accepted, so 1 reads as 1.0. Beyond 2^53 the conversion may round.
    case JsonNode::Kind::UInt: out = static_cast<double>(node.uint_value); break;
    default: fail_invalid_type(node, "f64");
  }
}

void Codec<std::map<std::string, std::string>>::write(const std::map<std::string, std::string>& v, JsonWriter& w) {
  w.begin_object();
  for (const auto& [k, value] : v) {
    w.key(k);
    w.string(value);
  }
  w.end_object();
}

void Codec<std::map<std::string, std::string>>::read(const JsonNode& n, std::map<std::string, std::string>& v) {
  if (n.kind != JsonNode::Kind::Object) fail_invalid_type(n, "a map");
  v.clear();
  // operator[] makes the entry or finds an earlier one, so a repeated key keeps its last value. A
  // value that is not a string throws with v already cleared and partly filled.
  for (const auto& m : n.members) read_string(m.value, v[m.key]);
}

namespace {
// The wording depends on the count: `a`, then `a` or `b`, then one of `a`, `b`, `c`.
std::string one_of(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

size_t find_variant(std::string_view name, std::span<const std::string_view> names, size_t offset) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  throw RecordError(fmt::format("unknown variant `{}`, expected {}", name, one_of(names)), offset);
}
}  // namespace

// Accepts "name" and also {"name": null}. The result is the position in names, so callers must
// list the names in the order by which they interpret the index.
size_t read_enum_index(const JsonNode& node, std::span<const std::string_view> names) {
  if (node.kind == JsonNode::Kind::String) return find_variant(node.string, names, node.end);
  if (node.kind == JsonNode::Kind::Object) {
    if (node.members.size() != 1) fail_invalid_value(node, "map with a single key");
    const auto& m = node.members.front();
    const size_t index = find_variant(m.key, names, m.key_end);
    if (m.value.kind != JsonNode::Kind::Null) fail_invalid_type(m.value, "unit");
    return index;
  }
  fail_invalid_type(node, "string or map");
}

// ---------------------------------------------------------------------------------------------
// Writing.

std::string format_f64(double value) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(value)) return "null";
  char sci[64];
  // Without a precision to_chars yields the shortest digits that read back as the same double, at
  // most 17, so the buffer is ample.
  const auto res = std::to_chars(sci, sci + sizeof(sci), value, std::chars_format::scientific);
  std::string_view text(sci, static_cast<size_t>(res.ptr - sci));
  std::string out;
  if (!text.empty() && text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  // text is "d[.ddd]e±xx": gather the digits and the decimal exponent of the last digit.
  const auto e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  // from_chars accepts a minus sign but no plus, so a plus is stepped over.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exp10);
  const int length = static_cast<int>(digits.size());
  // 1234.5 arrives as 1.2345e+03: five digits, k = 3 - 4 = -1 and kk = 4, so the point goes after
  // the fourth digit.
  const int k = exp10 - (length - 1);  // value = digits * 10^k
  const int kk = length + k;           // position of the decimal point
  if (0 <= k && kk <= 16) {
    // 1e15 has kk = 16 and is written out with its zeros; 1e16 has kk = 17 and takes the exponent
    // form. The ".0" makes the text read back as a Float.
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, static_cast<size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    // 0.00001 has kk = -4 and gets four zeros after the point. 0.000001 has kk = -5, fails the
    // range test and becomes 1e-6.
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += fmt::format("e{}", kk - 1);
  } else {
    // 1.5e20 has digits 15, k = 19 and kk = 21, so the exponent printed is kk - 1 = 20.
    out += digits.substr(0, 1);
    out += '.';
    out += digits.substr(1);
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

void write_json_string(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Start of the bytes not yet copied. They are appended in one go when an escape is needed, and
  // once more at the end.
  size_t run = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\t': esc = "\\t"; break;
      case '\b': esc = "\\b"; break;
      case '\f': esc = "\\f"; break;
      default:
        // continue belongs to the for loop: the byte stays in the pending run. Control characters
        // without a short form drop out of the switch with esc still null.
        if (c >= 0x20) continue;
    }
    out.append(value.data() + run, i - run);
    run = i + 1;
    if (esc != nullptr) {
      out += esc;
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  out.append(value.data() + run, value.size() - run);
  out += '"';
}

// Called before each key and value to decide on a comma. A value after a key needs none. Otherwise
// the top of first_ tells whether the innermost container is still empty: for [1,2] it is true at
// the 1 and false at the 2. At top level the stack is empty and nothing is written.
void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

void JsonWriter::begin_object() {
  separate();
  out_ += '{';
  first_.push_back(true);
}
void JsonWriter::end_object() {
  out_ += '}';
  // Each end must pair with its begin, as popping an empty stack is undefined. The parent needs no
  // update, since begin_object already marked it as non-empty.
  first_.pop_back();
}
void JsonWriter::begin_array() {
  separate();
  out_ += '[';
  first_.push_back(true);
}
void JsonWriter::end_array() {
  out_ += ']';
  first_.pop_back();
}
void JsonWriter::key(std::string_view name) {
  separate();
  write_json_string(out_, name);
  out_ += ':';
  // Makes the next separate() skip the comma, so exactly one value must follow a key.
  after_key_ = true;
}
void JsonWriter::string(std::string_view value) {
  separate();
  write_json_string(out_, value);
}
void JsonWriter::int64(int64_t value) {
  separate();
  // The longest int64_t text has 20 characters, sign included, so to_chars cannot run out of room.
  char buf[24];
  out_.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof(buf), value).ptr - buf));
}
void JsonWriter::uint64(uint64_t value) {
  separate();
  char buf[24];
  out_.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof(buf), value).ptr - buf));
}
void JsonWriter::float64(double value) {
  separate();
  out_ += format_f64(value);
}
void JsonWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
}
void JsonWriter::null() {
  separate();
  out_ += "null";
}
void JsonWriter::raw(std::string_view json) {
  // The text is neither checked nor escaped, so it must be one complete JSON value for the output
  // to stay valid.
  separate();
  out_ += json;
}

// ---------------------------------------------------------------------------------------------
// Records.

void write_record(const RecordSchema& schema, const void* record, JsonWriter& out) {
  out.begin_object();
  for (const auto& f : schema.fields) {
    if ((f.flags & kSkipWrite) != 0) continue;
    // The flag is tested first, so absent is called only for fields that have it.
    if ((f.flags & kOmitWhenAbsent) != 0 && f.absent(record)) continue;
    out.key(f.name);
    f.write(record, out);
  }
  out.end_object();
}

void write_tagged_record(std::string_view tag, const RecordSchema& schema, const void* record, JsonWriter& out) {
  out.begin_object();
  // The tag precedes the fields. A record with a field named "type" would produce that key twice.
  out.key("type");
  out.string(tag);
  for (const auto& f : schema.fields) {
    if ((f.flags & kSkipWrite) != 0) continue;
    if ((f.flags & kOmitWhenAbsent) != 0 && f.absent(record)) continue;
    out.key(f.name);
    f.write(record, out);
  }
  out.end_object();
}

namespace {
void read_field_value(const FieldDef& f, void* record, const JsonNode& value) {
  // Returns without touching the record, so the field keeps the value it was constructed with.
  if ((f.flags & kNullIsDefault) != 0 && value.kind == JsonNode::Kind::Null) return;
  if (f.read == nullptr) throw RecordError(fmt::format("field `{}` is not read from JSON", f.name), value.end);
  f.read(record, value);
}
}  // namespace

// Takes an object, matched by key, or an array, matched by position in the schema. Fields that get
// no value stay as the caller left them, so the record should be freshly constructed. After a
// throw it may be partly filled.
void read_record(const RecordSchema& schema, void* record, const JsonNode& value) {
  const size_t n = schema.fields.size();
  if (value.kind == JsonNode::Kind::Object) {
    std::vector<bool> seen(n, false);
    for (const auto& m : value.members) {
      size_t index = n;
      for (size_t i = 0; i < n; ++i) {
        if (schema.fields[i].name == m.key) {
          index = i;
          break;
        }
      }
      if (index == n) continue;  // unknown keys are skipped unread
      // Only known fields get this far, so an unknown key may repeat.
      if (seen[index]) throw RecordError(fmt::format("duplicate field `{}`", m.key), m.key_end);
      seen[index] = true;
      read_field_value(schema.fields[index], record, m.value);
    }
    for (size_t i = 0; i < n; ++i) {
      const auto& f = schema.fields[i];
      // A missing key is excused by an optional type or by kDefault; other fields are required.
      if (!seen[i] && !f.optional && (f.flags & kDefault) == 0) {
        throw RecordError(fmt::format("missing field `{}`", f.name), value.end);
      }
    }
    return;
  }
  if (value.kind == JsonNode::Kind::Array) {
    for (size_t i = 0; i < n; ++i) {
      const auto& f = schema.fields[i];
      if (i < value.items.size()) {
        read_field_value(f, record, value.items[i]);
      } else if ((f.flags & kDefault) == 0) {
        // Here only kDefault excuses a missing item, not an optional type. Two items for
        // CreatePromptRequest give "invalid length 2, expected struct CreatePromptRequest with 5
        // elements".
        throw RecordError(fmt::format("invalid length {}, expected struct {} with {} elements", i, schema.name, n),
                          value.end);
      }
    }
    // Tested after the fields are read, so a bad item is reported before a surplus one.
    if (value.items.size() > n) {
      throw RecordError(fmt::format("invalid length {}, expected fewer elements in array", value.items.size()),
                        value.end);
    }
    return;
  }
  fail_invalid_type(value, fmt::format("struct {}", schema.name));
}

void read_text_with_positions(std::string_view text, void (*read)(const JsonNode&, void*), void* out) {
  try {
    const JsonNode node = parse_json_node(text);
    read(node, out);
  } catch (const RecordError& e) {
    // Errors without an offset have no place in the text and pass through unchanged.
    if (e.offset() == JsonNode::kNoOffset) throw;
    const auto pos = position_of(text, e.offset());
    throw RecordError(fmt::format("{} at line {} column {}", e.message(), pos.line, pos.column), e.offset());
  }
}

// Gives text such as Name { a: 1, b: "x" }, with values in their JSON form. Unlike write_record it
// ignores kOmitWhenAbsent, so absent fields are shown too.
std::string debug_record(const RecordSchema& schema, const void* record) {
  std::string out(schema.name);
  out += " { ";
  bool first = true;
  for (const auto& f : schema.fields) {
    if ((f.flags & kSkipWrite) != 0) continue;
    if (!first) out += ", ";
    first = false;
    out += f.name;
    out += ": ";
    std::string value;
    JsonWriter w(value);
    f.write(record, w);
    // The quote test leaves an enumeration alone when it was written as something other than a
    // string, such as null.
    if (f.is_enum && value.size() >= 2 && value.front() == '"') {
      // An enumeration shows its variant name: "yolo" -> Yolo.
      value = value.substr(1, value.size() - 2);
      value[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
    }
    out += value;
  }
  out += " }";
  return out;
}

}  // namespace lumadrift::app::models
