#include "platform/base/json_node.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "platform/base/debug_quote.h"
#include "platform/base/json.h"
#include "platform/base/utf8.h"

namespace lumadrift {

namespace {

// The deepest value the readers take (the top value is at depth 0).
constexpr int kMaxNodeDepth = static_cast<int>(kMaxJsonDepth);

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  JsonNode parse_document() {
    JsonNode node = parse_value(0);
    skip_ws();
    if (pos_ < s_.size()) fail_here("trailing characters");
    return node;
  }

 private:
  [[noreturn]] void fail_at(std::string message, size_t offset) { throw JsonReadError(std::move(message), offset); }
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
      case 'n': expect_word("null"); break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          parse_number(node);
        } else {
          fail_here("expected value");
        }
    }
    node.end = pos_;
    return node;
  }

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
      JsonNode::Member member;
      member.key = parse_string();
      member.key_end = pos_;
      skip_ws();
      if (pos_ >= s_.size()) fail_at("EOF while parsing an object", s_.size());
      if (s_[pos_] != ':') fail_here("expected `:`");
      ++pos_;
      member.value = parse_value(depth + 1);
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
      v = (v << 4) | static_cast<uint32_t>(h);
      ++pos_;
    }
    return v;
  }

  std::string parse_string() {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      // Copy the run of plain bytes at once.
      size_t run = pos_;
      while (run < s_.size()) {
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
          lumadrift::append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default: fail_at("invalid escape", pos_);
      }
    }
  }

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
          node.kind = v < 0 ? JsonNode::Kind::Int : JsonNode::Kind::UInt;
          node.int_value = v;
          node.uint_value = static_cast<uint64_t>(v < 0 ? 0 : v);
          return;
        }
      } else {
        uint64_t v = 0;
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

std::string format_float_shortest(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  char sci[64];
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
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int k = exp10 - (length - 1);  // value = digits * 10^k
  const int kk = length + k;           // position of the decimal point
  if (0 <= k && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, static_cast<size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += fmt::format("e{}", kk - 1);
  } else {
    out += digits.substr(0, 1);
    out += '.';
    out += digits.substr(1);
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

std::string describe_json_node(const JsonNode& node) {
  switch (node.kind) {
    case JsonNode::Kind::Null: return "null";
    case JsonNode::Kind::Bool: return fmt::format("boolean `{}`", node.boolean ? "true" : "false");
    case JsonNode::Kind::Int: return fmt::format("integer `{}`", node.int_value);
    case JsonNode::Kind::UInt: return fmt::format("integer `{}`", node.uint_value);
    case JsonNode::Kind::Float: return fmt::format("floating point `{}`", format_float_shortest(node.float_value));
    case JsonNode::Kind::String: return "string " + debug_quote(node.string);
    case JsonNode::Kind::Array: return "sequence";
    case JsonNode::Kind::Object: return "map";
  }
  return "value";
}

void fail_invalid_type(const JsonNode& node, std::string_view expected) {
  throw JsonReadError(fmt::format("invalid type: {}, expected {}", describe_json_node(node), expected), node.end);
}

void fail_invalid_value(const JsonNode& node, std::string_view expected) {
  throw JsonReadError(fmt::format("invalid value: {}, expected {}", describe_json_node(node), expected), node.end);
}

}  // namespace lumadrift
