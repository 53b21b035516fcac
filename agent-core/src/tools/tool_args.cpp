#include "agent-core/src/tools/tool_args.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "platform/base/debug_quote.h"
#include "platform/base/json.h"

namespace lumadrift::agent::tools {
namespace {

// The same syntax and error texts as the record readers of the application layer, which this
// library cannot reach; argument trees nest at most as deep as any JSON read from outside.
constexpr int kMaxNodeDepth = static_cast<int>(kMaxJsonDepth);

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  ArgNode parse_document() {
    ArgNode node = parse_value(0);
    skip_ws();
    if (pos_ < s_.size()) fail_here("trailing characters");
    return node;
  }

 private:
  [[noreturn]] void fail_at(std::string message, size_t offset) { throw ArgsError(std::move(message), offset); }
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

  ArgNode parse_value(int depth) {
    if (depth > kMaxNodeDepth) fail_here("recursion limit exceeded");
    skip_ws();
    if (pos_ >= s_.size()) fail_at("EOF while parsing a value", s_.size());
    ArgNode node;
    const char c = s_[pos_];
    switch (c) {
      case '{': parse_object(node, depth); break;
      case '[': parse_array(node, depth); break;
      case '"':
        node.kind = ArgNode::Kind::String;
        node.string = parse_string();
        break;
      case 't':
        expect_word("true");
        node.kind = ArgNode::Kind::Bool;
        node.boolean = true;
        break;
      case 'f':
        expect_word("false");
        node.kind = ArgNode::Kind::Bool;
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

  void parse_object(ArgNode& node, int depth) {
    node.kind = ArgNode::Kind::Object;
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
      ArgNode::Member member;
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

  void parse_array(ArgNode& node, int depth) {
    node.kind = ArgNode::Kind::Array;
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
          append_utf8(out, cp);
          break;
        }
        default: fail_at("invalid escape", pos_);
      }
    }
  }

  void parse_number(ArgNode& node) {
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
          node.kind = v < 0 ? ArgNode::Kind::Int : ArgNode::Kind::UInt;
          node.int_value = v;
          node.uint_value = static_cast<uint64_t>(v < 0 ? 0 : v);
          return;
        }
      } else {
        uint64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc()) {
          node.kind = ArgNode::Kind::UInt;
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
    node.kind = ArgNode::Kind::Float;
    node.float_value = d;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// Shortest text that reads back to the same double, integral values with ".0".
std::string format_float(double value) {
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

}  // namespace

ArgNode parse_arg_text(std::string_view text) { return Parser(text).parse_document(); }

std::string describe_arg(const ArgNode& node) {
  switch (node.kind) {
    case ArgNode::Kind::Null: return "null";
    case ArgNode::Kind::Bool: return fmt::format("boolean `{}`", node.boolean ? "true" : "false");
    case ArgNode::Kind::Int: return fmt::format("integer `{}`", node.int_value);
    case ArgNode::Kind::UInt: return fmt::format("integer `{}`", node.uint_value);
    case ArgNode::Kind::Float: return fmt::format("floating point `{}`", format_float(node.float_value));
    case ArgNode::Kind::String: return "string " + debug_quote(node.string);
    case ArgNode::Kind::Array: return "sequence";
    case ArgNode::Kind::Object: return "map";
  }
  return "value";
}

void fail_arg_type(const ArgNode& node, std::string_view expected) {
  throw ArgsError(fmt::format("invalid type: {}, expected {}", describe_arg(node), expected), node.end);
}

void fail_arg_value(const ArgNode& node, std::string_view expected) {
  throw ArgsError(fmt::format("invalid value: {}, expected {}", describe_arg(node), expected), node.end);
}

void read_arg(const ArgNode& n, std::string& out) {
  if (n.kind != ArgNode::Kind::String) fail_arg_type(n, "a string");
  out = n.string;
}

void read_arg(const ArgNode& n, bool& out) {
  if (n.kind != ArgNode::Kind::Bool) fail_arg_type(n, "a boolean");
  out = n.boolean;
}

void read_arg(const ArgNode& n, int64_t& out) {
  if (n.kind == ArgNode::Kind::Int) {
    out = n.int_value;
  } else if (n.kind == ArgNode::Kind::UInt) {
    if (n.uint_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) fail_arg_value(n, "i64");
    out = static_cast<int64_t>(n.uint_value);
  } else {
    fail_arg_type(n, "i64");
  }
}

namespace {
template <typename T>
void read_unsigned(const ArgNode& n, T& out, std::string_view name) {
  if (n.kind == ArgNode::Kind::UInt) {
    if (n.uint_value > std::numeric_limits<T>::max()) fail_arg_value(n, name);
    out = static_cast<T>(n.uint_value);
  } else if (n.kind == ArgNode::Kind::Int) {
    fail_arg_value(n, name);
  } else {
    fail_arg_type(n, name);
  }
}
}  // namespace

void read_arg(const ArgNode& n, uint32_t& out) { read_unsigned(n, out, "u32"); }
void read_arg(const ArgNode& n, uint64_t& out) { read_unsigned(n, out, "usize"); }

void read_arg(const ArgNode& n, double& out) {
  switch (n.kind) {
    case ArgNode::Kind::Float: out = n.float_value; break;
    case ArgNode::Kind::Int: out = static_cast<double>(n.int_value); break;
    case ArgNode::Kind::UInt: out = static_cast<double>(n.uint_value); break;
    default: fail_arg_type(n, "f64");
  }
}

void read_arg_record(const ArgSchema& schema, void* record, const ArgNode& value) {
  const size_t n = schema.fields.size();
  if (value.kind == ArgNode::Kind::Object) {
    std::vector<bool> seen(n, false);
    for (const auto& m : value.members) {
      size_t index = n;
      for (size_t i = 0; i < n; ++i) {
        if (schema.fields[i].name == m.key) {
          index = i;
          break;
        }
      }
      if (index == n) continue;  // keys the record does not have are ignored
      if (seen[index]) throw ArgsError(fmt::format("duplicate field `{}`", m.key), m.key_end);
      seen[index] = true;
      schema.fields[index].read(record, m.value);
    }
    for (size_t i = 0; i < n; ++i) {
      if (!seen[i] && schema.fields[i].required) {
        throw ArgsError(fmt::format("missing field `{}`", schema.fields[i].name), value.end);
      }
    }
    return;
  }
  if (value.kind == ArgNode::Kind::Array) {
    for (size_t i = 0; i < n; ++i) {
      if (i < value.items.size()) {
        schema.fields[i].read(record, value.items[i]);
      } else if (schema.fields[i].required) {
        throw ArgsError(fmt::format("invalid length {}, expected struct {} with {} elements", i, schema.name, n),
                        value.end);
      }
    }
    if (value.items.size() > n) throw ArgsError("trailing characters", value.end);
    return;
  }
  fail_arg_type(value, fmt::format("struct {}", schema.name));
}

namespace {
void read_positioned(std::string_view text, const ArgSchema& schema, void* out) {
  try {
    read_arg_record(schema, out, parse_arg_text(text));
  } catch (const ArgsError& e) {
    const auto pos = position_of(text, e.offset());
    throw ArgsError(fmt::format("{} at line {} column {}", e.message(), pos.line, pos.column), e.offset());
  }
}

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}
}  // namespace

void read_args_text(std::string_view text, const ArgSchema& schema, void* out) {
  std::exception_ptr first;
  try {
    read_positioned(text, schema, out);
    return;
  } catch (const ArgsError&) {
    if (trim(text) != "null") throw;
    first = std::current_exception();
  }
  try {
    read_positioned("{}", schema, out);
  } catch (const ArgsError&) {
    std::rethrow_exception(first);  // the model sees why its own text failed
  }
}

}  // namespace lumadrift::agent::tools
