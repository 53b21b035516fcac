#pragma once
// The record framework: one field table per record drives both its JSON writing and its reading.
//
//  - Writing: one compact JSON object, keys in field order; an absent optional value is null unless
//    the field is marked omit-when-absent; floats in the shortest form that reads back exactly, with
//    ".0" kept on integral values (5.0) and null for values that are not finite.
//  - Reading: the object form (members by key, unknown keys skipped, a field met twice is an error,
//    required fields checked after the last member in field order) or the array form (elements in
//    field order). Values must have the field's exact JSON type.
//  - Error texts: "missing field `x`", "duplicate field `x`", "invalid type: {found}, expected
//    {wanted}", "invalid value: ...", "invalid length {n}, expected ...", "unknown variant `x`,
//    expected ...". A record read from stored JSON text adds " at line {} column {}".
//
// A record declares its table once, in its .cpp file:
//
//   const RecordSchema& record_schema(const Message*) {
//     static const FieldDef fields[] = {field<&Message::id>("id"), ...};
//     static const RecordSchema schema{"Message", fields};
//     return schema;
//   }
//
// and its header declares that function next to the struct; to_json / read_json_text / ... then
// work for it, for lists of it and for records that nest it. A record may instead hold its table
// as a static member function, `static const RecordSchema& schema();` (the agent tools' argument
// records do), and a table row may carry a FieldDoc: how the field is described to a model in a
// JSON schema generated from the table.

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/error.h"
#include "platform/base/json_node.h"

namespace lumadrift::records {

using Json = nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Parsed JSON values as the readers see them (platform/base/json_node.h): members in the order of
// the text (argument objects: sorted by key), duplicates kept, and the byte offset just after each
// value in stored text. Syntax errors and reading failures are RecordError with that offset.

using ::lumadrift::JsonNode;
using JsonMember = JsonNode::Member;
using RecordError = ::lumadrift::JsonReadError;
using ::lumadrift::fail_invalid_type;
using ::lumadrift::fail_invalid_value;
using ::lumadrift::parse_json_node;

// The value of a parsed argument (nlohmann keeps object members sorted by key).
JsonNode node_from_json(const Json& value);
// Compact JSON text of a node.
std::string node_to_json_text(const JsonNode& node);

inline std::string describe_found(const JsonNode& node) { return describe_json_node(node); }

// ---------------------------------------------------------------------------------------------
// Compact JSON writing.

// Shortest text that reads back to the same double, integral values with ".0", exponent form for
// very large or small magnitudes ("1e20", "1.5e-7"); "null" for NaN and infinities.
std::string format_f64(double value);

// Writes either compact text or, built in place, the JSON value that text would parse to (the same
// keys, values and number kinds), so an answer assembled as a value skips the text round trip.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(&out) {}
  explicit JsonWriter(Json& value) : value_root_(&value) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);
  void string(std::string_view value);
  void int64(int64_t value);
  void uint64(uint64_t value);
  void float64(double value);
  void boolean(bool value);
  void null();
  // A value already in JSON text form.
  void raw(std::string_view json);

 private:
  void separate();
  // Value mode: stores `value` where the next element goes.
  void place(Json&& value, bool opens);
  std::string* out_ = nullptr;
  std::vector<bool> first_;  // per open container: no element written yet
  bool after_key_ = false;
  Json* value_root_ = nullptr;  // value mode when set
  std::vector<Json*> open_;     // value mode: the open containers, innermost last
  std::string pending_key_;     // value mode: the key of the next member
};

void write_json_string(std::string& out, std::string_view value);
// The same for text that must be valid UTF-8 (shortest forms, no surrogates): false, with `out`
// unchanged, when it is not.
bool write_utf8_json_string(std::string& out, std::string_view value);

// ---------------------------------------------------------------------------------------------
// Field tables.

enum FieldFlags : uint32_t {
  kNone = 0,
  // An absent optional value is left out of the written object instead of written as null.
  kOmitWhenAbsent = 1u << 0,
  // A missing key, and in the array form a missing trailing element, keeps the member's default.
  kDefault = 1u << 1,
  // JSON null keeps the member's default (for three-state fields: "not given" rather than "cleared").
  kNullIsDefault = 1u << 2,
  // Never written (credentials, members that are not part of the JSON form).
  kSkipWrite = 1u << 3,
};

class JsonWriter;
struct RecordSchema;

// How a field is described in a JSON schema generated from its table (a tool's argument schema).
struct FieldDoc {
  std::string_view description;
  // The schema type when it is not the one the member's C++ type gives ("number" for a count).
  std::string_view type = {};
  // The values a text field takes ("enum").
  std::span<const std::string_view> one_of = {};
  // Bounds on a list's length or a text's length; 0 is no bound.
  uint32_t min_items = 0;
  uint32_t max_items = 0;
  uint32_t max_length = 0;
  // Listed as required although the reader lets it be missing, so the tool can refuse the call in
  // its own words ("No command provided").
  bool required = false;
};

// The JSON-schema type of a member's C++ type: "string", "integer", "number", "boolean", "array" or
// "object" (empty when the type has no fixed one), with what it is made of.
struct SchemaShape {
  std::string_view type;
  const RecordSchema* record = nullptr;       // "object": the record whose fields are the properties
  std::span<const std::string_view> one_of;   // an enumeration's names
  void (*items)(SchemaShape& out) = nullptr;  // "array": the element's shape
};

// The JSON type of a field's value, for the front end's generated types: a type expression in the
// page's notation ("string", "number | null", "Array<Message>", "\"a\" | \"b\"", "unknown") and
// the field tables of the records it names.
struct ValueTypeText {
  std::string text;
  std::vector<const RecordSchema*> records;
  // Named tagged unions it uses: the name and each alternative's tag and record.
  struct Union {
    std::string_view name;
    std::vector<std::pair<std::string_view, const RecordSchema*>> alternatives;
  };
  std::vector<Union> unions;
};

struct FieldDef {
  std::string_view name;
  uint32_t flags;
  bool optional;  // a std::optional member: a missing key means absent
  void (*write)(const void* record, JsonWriter& out);
  bool (*absent)(const void* record);
  void (*read)(void* record, const JsonNode& value);  // nullptr for write-only members
  bool is_enum = false;                               // shown by its variant name in debug text ("Yolo")
  void (*value_type)(ValueTypeText& out) = nullptr;   // see ValueType
  void (*shape)(SchemaShape& out) = nullptr;          // see SchemaOf
  FieldDoc doc = {};
};

// What the array form says of elements past the last field: the reader of a value ("invalid length
// {n}, expected fewer elements in array") or the reader of argument text ("trailing characters").
enum class ExtraElements : uint8_t { InvalidLength, TrailingCharacters };

struct RecordSchema {
  std::string_view name;  // "CreateMessageRequest"
  std::span<const FieldDef> fields;
  ExtraElements extra_elements = ExtraElements::InvalidLength;
};

void write_record(const RecordSchema& schema, const void* record, JsonWriter& out);
// Writes {"type": tag, ...the record's fields}.
void write_tagged_record(std::string_view tag, const RecordSchema& schema, const void* record, JsonWriter& out);
void read_record(const RecordSchema& schema, void* record, const JsonNode& value);

template <typename R>
concept FreeSchemaRecord = requires(const R* r) {
  { record_schema(r) } -> std::same_as<const RecordSchema&>;
};
template <typename R>
concept MemberSchemaRecord = requires {
  { R::schema() } -> std::convertible_to<const RecordSchema&>;
};
template <typename R>
concept Record = FreeSchemaRecord<R> || MemberSchemaRecord<R>;

// The field table of a record, wherever it declares it.
template <Record R>
const RecordSchema& schema_of() {
  if constexpr (FreeSchemaRecord<R>) {
    return record_schema(static_cast<const R*>(nullptr));
  } else {
    return R::schema();
  }
}

// Enumerations without data declare their names in declaration order next to the type:
//   std::span<const std::string_view> enum_names(const PromptMode*);
template <typename E>
concept NamedEnum = std::is_enum_v<E> && requires(const E* e) {
  { enum_names(e) } -> std::same_as<std::span<const std::string_view>>;
};

// The written form of an enumeration value.
template <NamedEnum E>
std::string_view enum_name(E value) {
  return enum_names(static_cast<const E*>(nullptr))[static_cast<size_t>(value)];
}
// Reads the name (string) or {"name": null}; the errors of an enumeration.
size_t read_enum_index(const JsonNode& node, std::span<const std::string_view> names);
// nullopt for a text that is none of the names (stored columns).
template <NamedEnum E>
std::optional<E> parse_enum(std::string_view text) {
  const auto names = enum_names(static_cast<const E*>(nullptr));
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// A JSON value kept as its compact text (for example a preset's additional request parameters).
struct RawJson {
  std::string text;
  bool operator==(const RawJson&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Codecs: how one C++ type is written and read.

template <typename T>
struct Codec;

void read_string(const JsonNode& node, std::string& out);
void read_bool(const JsonNode& node, bool& out);
void read_i64(const JsonNode& node, int64_t& out);
void read_i32(const JsonNode& node, int32_t& out);
void read_u64(const JsonNode& node, uint64_t& out);
// An unsigned integer of at most `max`; the errors name `type_name` ("u64", "u32").
uint64_t read_unsigned(const JsonNode& node, uint64_t max, std::string_view type_name);
void read_f64(const JsonNode& node, double& out);
[[noreturn]] void fail_not_sequence(const JsonNode& node);

template <>
struct Codec<std::string> {
  static void write(const std::string& v, JsonWriter& w) { w.string(v); }
  static void read(const JsonNode& n, std::string& v) { read_string(n, v); }
};
template <>
struct Codec<bool> {
  static void write(bool v, JsonWriter& w) { w.boolean(v); }
  static void read(const JsonNode& n, bool& v) { read_bool(n, v); }
};
template <>
struct Codec<int64_t> {
  static void write(int64_t v, JsonWriter& w) { w.int64(v); }
  static void read(const JsonNode& n, int64_t& v) { read_i64(n, v); }
};
template <>
struct Codec<int32_t> {
  static void write(int32_t v, JsonWriter& w) { w.int64(v); }
  static void read(const JsonNode& n, int32_t& v) { read_i32(n, v); }
};
template <>
struct Codec<uint64_t> {
  static void write(uint64_t v, JsonWriter& w) { w.uint64(v); }
  static void read(const JsonNode& n, uint64_t& v) { read_u64(n, v); }
};
template <>
struct Codec<double> {
  static void write(double v, JsonWriter& w) { w.float64(v); }
  static void read(const JsonNode& n, double& v) { read_f64(n, v); }
};
template <>
struct Codec<RawJson> {
  static void write(const RawJson& v, JsonWriter& w) { w.raw(v.text); }
  static void read(const JsonNode& n, RawJson& v) { v.text = node_to_json_text(n); }
};
template <typename T>
struct Codec<std::optional<T>> {
  static void write(const std::optional<T>& v, JsonWriter& w) {
    if (v) {
      Codec<T>::write(*v, w);
    } else {
      w.null();
    }
  }
  static void read(const JsonNode& n, std::optional<T>& v) {
    if (n.kind == JsonNode::Kind::Null) {
      v = std::nullopt;
      return;
    }
    v.emplace();
    Codec<T>::read(n, *v);
  }
};
// A three-state field of an update request: nullopt = not given, holding nullopt = cleared (JSON
// null), holding a value = set.
template <typename T>
struct Codec<std::optional<std::optional<T>>> {
  static void write(const std::optional<std::optional<T>>& v, JsonWriter& w) {
    if (v && *v) {
      Codec<T>::write(**v, w);
    } else {
      w.null();
    }
  }
  static void read(const JsonNode& n, std::optional<std::optional<T>>& v) {
    v.emplace();
    if (n.kind == JsonNode::Kind::Null) return;
    v->emplace();
    Codec<T>::read(n, **v);
  }
};
template <typename T>
struct Codec<std::vector<T>> {
  static void write(const std::vector<T>& v, JsonWriter& w) {
    w.begin_array();
    for (const auto& item : v) Codec<T>::write(item, w);
    w.end_array();
  }
  static void read(const JsonNode& n, std::vector<T>& v) {
    if (n.kind != JsonNode::Kind::Array) fail_not_sequence(n);
    v.clear();
    v.resize(n.items.size());
    for (size_t i = 0; i < n.items.size(); ++i) Codec<T>::read(n.items[i], v[i]);
  }
};
// A pair written as a two-element array ([path, message]).
template <typename A, typename B>
struct Codec<std::pair<A, B>> {
  static void write(const std::pair<A, B>& v, JsonWriter& w) {
    w.begin_array();
    Codec<A>::write(v.first, w);
    Codec<B>::write(v.second, w);
    w.end_array();
  }
};
// Objects of text values ("env", "headers"); a key given twice keeps the later value.
template <>
struct Codec<std::map<std::string, std::string>> {
  static void write(const std::map<std::string, std::string>& v, JsonWriter& w);
  static void read(const JsonNode& n, std::map<std::string, std::string>& v);
};
template <Record R>
struct Codec<R> {
  static void write(const R& v, JsonWriter& w) { write_record(schema_of<R>(), &v, w); }
  static void read(const JsonNode& n, R& v) { read_record(schema_of<R>(), &v, n); }
};
template <NamedEnum E>
struct Codec<E> {
  static void write(E v, JsonWriter& w) { w.string(enum_name(v)); }
  static void read(const JsonNode& n, E& v) {
    v = static_cast<E>(read_enum_index(n, enum_names(static_cast<const E*>(nullptr))));
  }
};

// Whether values of T can be read (write-only unions such as ProcessStep have no reader).
template <typename T>
struct Readable {
  static constexpr bool value = requires(const JsonNode& n, T& v) { Codec<T>::read(n, v); };
};
template <typename T>
struct Readable<std::vector<T>> : Readable<T> {};
template <typename T>
struct Readable<std::optional<T>> : Readable<T> {};

template <typename T>
struct IsEnumValue : std::bool_constant<NamedEnum<T>> {};
template <typename T>
struct IsEnumValue<std::optional<T>> : IsEnumValue<T> {};

template <typename T>
struct IsStdOptional : std::false_type {};
template <typename T>
struct IsStdOptional<std::optional<T>> : std::true_type {};

// The value type of T as ValueTypeText; a type with a hand-written codec (tagged unions) is
// "unknown".
template <typename T>
struct ValueType {
  static void describe(ValueTypeText& out) {
    if constexpr (std::is_same_v<T, std::string>) {
      out.text += "string";
    } else if constexpr (std::is_same_v<T, bool>) {
      out.text += "boolean";
    } else if constexpr (std::is_arithmetic_v<T>) {
      out.text += "number";
    } else if constexpr (Record<T>) {
      const RecordSchema& schema = schema_of<T>();
      out.text += schema.name;
      out.records.push_back(&schema);
    } else if constexpr (NamedEnum<T>) {
      const auto names = enum_names(static_cast<const T*>(nullptr));
      for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out.text += " | ";
        out.text += '"';
        out.text += names[i];
        out.text += '"';
      }
    } else {
      out.text += "unknown";
    }
  }
};
// Nothing: a command that answers null.
template <>
struct ValueType<void> {
  static void describe(ValueTypeText& out) { out.text += "null"; }
};
// A tagged union of records, written as {"type": tag, ...the alternative's fields}: it declares its
// name and the tags of its alternatives in their order next to the type,
//   std::string_view variant_name(const ProcessStep*);   // "ProcessStep"
//   std::span<const std::string_view> variant_tags(const ProcessStep*);
template <typename V>
concept TaggedUnion = requires(const V* v) {
  { variant_name(v) } -> std::same_as<std::string_view>;
  { variant_tags(v) } -> std::same_as<std::span<const std::string_view>>;
};
template <typename... Rs>
requires TaggedUnion<std::variant<Rs...>>
struct ValueType<std::variant<Rs...>> {
  static void describe(ValueTypeText& out) {
    const auto* tag = static_cast<const std::variant<Rs...>*>(nullptr);
    const auto tags = variant_tags(tag);
    ValueTypeText::Union named{variant_name(tag), {}};
    size_t i = 0;
    (named.alternatives.emplace_back(tags[i++], &schema_of<Rs>()), ...);
    out.text += named.name;
    out.unions.push_back(std::move(named));
  }
};
template <typename A, typename B>
struct ValueType<std::pair<A, B>> {
  static void describe(ValueTypeText& out) {
    out.text += "[";
    ValueType<A>::describe(out);
    out.text += ", ";
    ValueType<B>::describe(out);
    out.text += "]";
  }
};
template <typename T>
struct ValueType<std::optional<T>> {
  static void describe(ValueTypeText& out) {
    ValueType<T>::describe(out);
    out.text += " | null";
  }
};
template <typename T>
struct ValueType<std::optional<std::optional<T>>> : ValueType<std::optional<T>> {};
template <typename T>
struct ValueType<std::vector<T>> {
  static void describe(ValueTypeText& out) {
    out.text += "Array<";
    ValueType<T>::describe(out);
    out.text += ">";
  }
};
template <typename T>
struct ValueType<std::map<std::string, T>> {
  static void describe(ValueTypeText& out) {
    out.text += "Record<string, ";
    ValueType<T>::describe(out);
    out.text += ">";
  }
};

template <typename>
struct MemberOf;
template <typename C, typename T>
struct MemberOf<T C::*> {
  using Class = C;
  using Type = T;
};

// The JSON-schema shape of T (see SchemaShape).
template <typename T>
struct SchemaOf {
  static void describe(SchemaShape& out) {
    if constexpr (std::is_same_v<T, std::string>) {
      out.type = "string";
    } else if constexpr (std::is_same_v<T, bool>) {
      out.type = "boolean";
    } else if constexpr (std::is_integral_v<T>) {
      out.type = "integer";
    } else if constexpr (std::is_floating_point_v<T>) {
      out.type = "number";
    } else if constexpr (Record<T>) {
      out.type = "object";
      out.record = &schema_of<T>();
    } else if constexpr (NamedEnum<T>) {
      out.type = "string";
      out.one_of = enum_names(static_cast<const T*>(nullptr));
    }
  }
};
template <typename T>
struct SchemaOf<std::optional<T>> : SchemaOf<T> {};
template <typename T>
struct SchemaOf<std::vector<T>> {
  static void describe(SchemaShape& out) {
    out.type = "array";
    out.items = &SchemaOf<T>::describe;
  }
};

// The codec family a field table reads and writes with: Codec, or a family built on it that names
// some types differently in its errors (the agent tools' arguments).
template <template <typename> class Family, typename T>
concept FamilyReads = requires(const JsonNode& n, T& v) {
  Family<T>::read(n, v);
};

template <auto Member, template <typename> class Family = Codec>
void read_member(void* r, const JsonNode& n) {
  using C = typename MemberOf<decltype(Member)>::Class;
  using T = typename MemberOf<decltype(Member)>::Type;
  if constexpr (std::is_same_v<Family<T>, Codec<T>> ? Readable<T>::value : FamilyReads<Family, T>) {
    Family<T>::read(n, static_cast<C*>(r)->*Member);
  }
}

// One row of a field table: the JSON key, the member, and its flags.
template <auto Member, template <typename> class Family = Codec>
constexpr FieldDef field(std::string_view name, uint32_t flags = kNone) {
  using C = typename MemberOf<decltype(Member)>::Class;
  using T = typename MemberOf<decltype(Member)>::Type;
  constexpr bool readable = std::is_same_v<Family<T>, Codec<T>> ? Readable<T>::value : FamilyReads<Family, T>;
  return FieldDef{
      name,
      flags,
      IsStdOptional<T>::value,
      [](const void* r, JsonWriter& w) { Family<T>::write(static_cast<const C*>(r)->*Member, w); },
      [](const void* r) {
        if constexpr (IsStdOptional<T>::value) {
          return !(static_cast<const C*>(r)->*Member).has_value();
        } else {
          return false;
        }
      },
      readable ? &read_member<Member, Family> : nullptr,
      IsEnumValue<T>::value,
      &ValueType<T>::describe,
      &SchemaOf<T>::describe,
  };
}

// The same row with its description for a generated JSON schema.
template <auto Member, template <typename> class Family = Codec>
constexpr FieldDef field(std::string_view name, const FieldDoc& doc, uint32_t flags = kNone) {
  FieldDef row = field<Member, Family>(name, flags);
  row.doc = doc;
  return row;
}

// ---------------------------------------------------------------------------------------------
// Entry points.

template <typename T>
void write_json(JsonWriter& w, const T& value) {
  Codec<T>::write(value, w);
}

// Compact JSON text of a record, a list of records or any value with a codec.
template <typename T>
std::string to_json(const T& value) {
  std::string out;
  JsonWriter w(out);
  Codec<T>::write(value, w);
  return out;
}

// {"type": tag, ...fields}: the written form of a variant of a tagged union.
template <Record R>
void write_tagged(JsonWriter& w, std::string_view tag, const R& value) {
  write_tagged_record(tag, schema_of<R>(), &value, w);
}

// Reads stored JSON text: the whole text must be one value, white space around it allowed. Errors
// carry " at line {} column {}".
template <typename T>
T read_json_text(std::string_view text);

// Reads a parsed JSON value (a command argument): errors carry no position.
template <typename T>
T read_json_value(const Json& value) {
  const JsonNode node = node_from_json(value);
  T out{};
  Codec<T>::read(node, out);
  return out;
}

// Runs `read` over the parsed text and adds the position of a failure to its message.
void read_text_with_positions(std::string_view text, void (*read)(const JsonNode&, void*), void* out);

template <typename T>
T read_json_text(std::string_view text) {
  T out{};
  read_text_with_positions(
      text, [](const JsonNode& n, void* o) { Codec<T>::read(n, *static_cast<T*>(o)); }, &out);
  return out;
}

// "Name { key: value, ... }" for log lines: each field's key and its JSON value in field order.
std::string debug_record(const RecordSchema& schema, const void* record);
template <Record R>
std::string debug_string(const R& value) {
  return debug_record(schema_of<R>(), &value);
}

}  // namespace lumadrift::records
