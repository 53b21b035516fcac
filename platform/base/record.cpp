#include "platform/base/record.h"

#include <cctype>
#include <charconv>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/base/ascii.h"
#include "platform/base/debug_quote.h"
#include "platform/base/json.h"
#include "platform/base/utf8.h"

namespace lumadrift::records {

namespace {

// Values nest at most as deep as the text reader allows (it counts the same way): argument trees
// come from the page, and one nested tens of thousands deep would overflow the stack here.
JsonNode node_from_json_at(const Json& value, int depth) {
  if (depth > static_cast<int>(kMaxJsonDepth)) throw RecordError("recursion limit exceeded", JsonNode::kNoOffset);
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
        node.members.push_back(JsonMember{it.key(), JsonNode::kNoOffset, node_from_json_at(it.value(), depth + 1)});
      }
      break;
    case Json::value_t::binary: node.kind = JsonNode::Kind::Array; break;
  }
  return node;
}

}  // namespace

JsonNode node_from_json(const Json& value) { return node_from_json_at(value, 0); }

namespace {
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

std::string node_to_json_text(const JsonNode& node) {
  std::string out;
  JsonWriter w(out);
  write_node(node, w);
  return out;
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
    if constexpr (sizeof(T) < sizeof(int64_t)) {
      if (node.int_value < std::numeric_limits<T>::min()) fail_invalid_value(node, type_name);
    }
    out = static_cast<T>(node.int_value);
  } else if (node.kind == JsonNode::Kind::UInt) {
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

uint64_t read_unsigned(const JsonNode& node, uint64_t max, std::string_view type_name) {
  if (node.kind == JsonNode::Kind::UInt) {
    if (node.uint_value > max) fail_invalid_value(node, type_name);
    return node.uint_value;
  }
  if (node.kind == JsonNode::Kind::Int) fail_invalid_value(node, type_name);
  fail_invalid_type(node, type_name);
}

void read_u64(const JsonNode& node, uint64_t& out) {
  out = read_unsigned(node, std::numeric_limits<uint64_t>::max(), "u64");
}

void read_f64(const JsonNode& node, double& out) {
  switch (node.kind) {
    case JsonNode::Kind::Float: out = node.float_value; break;
    case JsonNode::Kind::Int: out = static_cast<double>(node.int_value); break;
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
  for (const auto& m : n.members) read_string(m.value, v[m.key]);
}

namespace {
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

std::string format_f64(double value) { return std::isfinite(value) ? format_float_shortest(value) : "null"; }

namespace {

// True when one of the eight bytes needs more than a copy: a control character, '"', '\\' or a byte
// of a multi-byte sequence. (A byte above a matching one may be flagged too; the bytes are then
// looked at one by one.)
inline bool word_needs_care(uint64_t v) {
  constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto has_zero = [&](uint64_t x) { return (x - ones) & ~x & highs; };
  const uint64_t below_space = (v - ones * 0x20) & ~v & highs;
  return ((v & highs) | below_space | has_zero(v ^ (ones * '"')) | has_zero(v ^ (ones * '\\'))) != 0;
}

// Copies runs that need no escape whole, eight bytes at a time where it can. With `validate`, text
// that is not UTF-8 leaves `out` as it was and returns false.
template <bool validate>
bool append_json_string(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  const size_t start = out.size();
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(value.data());
  const auto* const begin = p;
  const auto* const end = p + value.size();
  const auto* run = p;
  while (p < end) {
    if (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if (!word_needs_care(word)) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c >= 0x80) {
      if constexpr (validate) {
        const size_t len = utf8::sequence_length(value, static_cast<size_t>(p - begin));
        if (len == 0) {
          out.resize(start);
          return false;
        }
        p += len;
      } else {
        ++p;
      }
      continue;
    }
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
        if (c >= 0x20) {
          ++p;
          continue;
        }
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    if (esc != nullptr) {
      out += esc;
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
    run = ++p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
  out += '"';
  return true;
}

}  // namespace

void write_json_string(std::string& out, std::string_view value) { append_json_string<false>(out, value); }
bool write_utf8_json_string(std::string& out, std::string_view value) { return append_json_string<true>(out, value); }

void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) *out_ += ',';
    first_.back() = false;
  }
}

void JsonWriter::place(Json&& value, bool opens) {
  Json* slot = nullptr;
  if (open_.empty()) {
    *value_root_ = std::move(value);
    slot = value_root_;
  } else if (Json& parent = *open_.back(); parent.is_array()) {
    // Only the innermost container grows, so the pointers to its open ancestors stay valid.
    parent.push_back(std::move(value));
    slot = &parent.back();
  } else {
    // A key given twice keeps the later value, as the parser does.
    auto& members = parent.get_ref<Json::object_t&>();
    slot = &members.insert_or_assign(std::move(pending_key_), std::move(value)).first->second;
    pending_key_.clear();
  }
  if (opens) open_.push_back(slot);
}

void JsonWriter::begin_object() {
  if (value_root_ != nullptr) return place(Json::object(), true);
  separate();
  *out_ += '{';
  first_.push_back(true);
}
void JsonWriter::end_object() {
  if (value_root_ != nullptr) return open_.pop_back();
  *out_ += '}';
  first_.pop_back();
}
void JsonWriter::begin_array() {
  if (value_root_ != nullptr) return place(Json::array(), true);
  separate();
  *out_ += '[';
  first_.push_back(true);
}
void JsonWriter::end_array() {
  if (value_root_ != nullptr) return open_.pop_back();
  *out_ += ']';
  first_.pop_back();
}
void JsonWriter::key(std::string_view name) {
  if (value_root_ != nullptr) {
    pending_key_.assign(name);
    return;
  }
  separate();
  write_json_string(*out_, name);
  *out_ += ':';
  after_key_ = true;
}
void JsonWriter::string(std::string_view value) {
  if (value_root_ != nullptr) return place(Json(value), false);
  separate();
  write_json_string(*out_, value);
}
void JsonWriter::int64(int64_t value) {
  // The parser reads a number without a sign as unsigned; the value mode keeps that kind.
  if (value_root_ != nullptr) {
    return value >= 0 ? place(Json(static_cast<uint64_t>(value)), false) : place(Json(value), false);
  }
  separate();
  char buf[24];
  out_->append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof(buf), value).ptr - buf));
}
void JsonWriter::uint64(uint64_t value) {
  if (value_root_ != nullptr) return place(Json(value), false);
  separate();
  char buf[24];
  out_->append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof(buf), value).ptr - buf));
}
void JsonWriter::float64(double value) {
  if (value_root_ != nullptr) return place(std::isfinite(value) ? Json(value) : Json(nullptr), false);
  separate();
  *out_ += format_f64(value);
}
void JsonWriter::boolean(bool value) {
  if (value_root_ != nullptr) return place(Json(value), false);
  separate();
  *out_ += value ? "true" : "false";
}
void JsonWriter::null() {
  if (value_root_ != nullptr) return place(Json(nullptr), false);
  separate();
  *out_ += "null";
}
void JsonWriter::raw(std::string_view json) {
  if (value_root_ != nullptr) return place(Json::parse(json), false);
  separate();
  *out_ += json;
}

// ---------------------------------------------------------------------------------------------
// Records.

void write_record(const RecordSchema& schema, const void* record, JsonWriter& out) {
  out.begin_object();
  for (const auto& f : schema.fields) {
    if ((f.flags & kSkipWrite) != 0) continue;
    if ((f.flags & kOmitWhenAbsent) != 0 && f.absent(record)) continue;
    out.key(f.name);
    f.write(record, out);
  }
  out.end_object();
}

void write_tagged_record(std::string_view tag, const RecordSchema& schema, const void* record, JsonWriter& out) {
  out.begin_object();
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
  if ((f.flags & kNullIsDefault) != 0 && value.kind == JsonNode::Kind::Null) return;
  if (f.read == nullptr) throw RecordError(fmt::format("field `{}` is not read from JSON", f.name), value.end);
  f.read(record, value);
}
}  // namespace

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
      if (seen[index]) throw RecordError(fmt::format("duplicate field `{}`", m.key), m.key_end);
      seen[index] = true;
      read_field_value(schema.fields[index], record, m.value);
    }
    for (size_t i = 0; i < n; ++i) {
      const auto& f = schema.fields[i];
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
        throw RecordError(fmt::format("invalid length {}, expected struct {} with {} elements", i, schema.name, n),
                          value.end);
      }
    }
    if (value.items.size() > n) {
      if (schema.extra_elements == ExtraElements::TrailingCharacters)
        throw RecordError("trailing characters", value.end);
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
    if (e.offset() == JsonNode::kNoOffset) throw;
    const auto pos = position_of(text, e.offset());
    throw RecordError(fmt::format("{} at line {} column {}", e.message(), pos.line, pos.column), e.offset());
  }
}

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
    if (f.is_enum && value.size() >= 2 && value.front() == '"') {
      // An enumeration shows its variant name: "yolo" -> Yolo.
      value = value.substr(1, value.size() - 2);
      value[0] = ascii_upper(value[0]);
    }
    out += value;
  }
  out += " }";
  return out;
}

}  // namespace lumadrift::records
