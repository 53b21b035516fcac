#pragma once
// Reading a tool call's argument text (the JSON the model wrote) into the tool's argument record.
//
// Argument records are records of the field-table framework (platform/base/record.h) that hold
// their table as a static member; the same table gives the JSON schema the model is shown
// (tool_parameters.h). The reader takes a JSON object only (members by key, unknown keys skipped, a
// key met twice refused, required fields checked when the object ends). An array or any other value
// is refused: the permission gate reads fields by key, so a reader that also took values by position
// would run what the gate never saw (only a table whose tool the gate reads no field of may take an
// array; see ArgsForm). Texts follow the usual reader wording: "missing field `x`",
// "duplicate field `x`", "invalid type: {found}, expected {wanted}", "invalid value: ...", each
// followed by " at line {} column {}" (the byte just past the offending value); counts are named
// "usize".
// When the text fails and is "null", "{}" is read instead, so a tool without required fields can be
// called with null. The one failure a caller sees is ArgsError with the reader's positioned text
// (or, when the table's form says so, the text alone); the tool words it for the model by the form.
//
//   struct GlobArgs {
//     std::string pattern;
//     std::optional<std::string> path;
//     static const ArgSchema& schema();
//   };
//   const ArgSchema& GlobArgs::schema() {
//     static const ArgField fields[] = {arg<&GlobArgs::pattern>("pattern", "Glob pattern to match files"),
//                                       arg<&GlobArgs::path>("path", "Root directory to search from")};
//     static const ArgSchema schema{"GlobArgs", fields};
//     return schema;
//   }

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/json_node.h"
#include "platform/base/record.h"

namespace lumadrift::agent::tools {

// A parsed JSON value with the byte offset just past it in the argument text, and the reading
// failure with its offset (platform/base/json_node.h).
using ArgNode = JsonNode;
using ArgsError = JsonReadError;

enum ArgFlags : uint32_t {
  kArgNone = 0,
  // A missing key (or missing trailing array value) keeps the member's initial value.
  kArgDefault = records::kDefault,
};

using ArgField = records::FieldDef;
using ArgDoc = records::FieldDoc;

// How a tool's calls are read beyond their fields, and how a reading failure is worded for the
// model when the tool words it its own way.
struct ArgsForm {
  // A fmt pattern of the failure: "{}" stands for the reader's text; a pattern without it is said
  // as it is.
  std::string_view failure = "failed to parse tool arguments: {}";
  // Whether the reader's text ends with " at line {} column {}".
  bool failure_position = true;
  // The arguments may also be an array of the fields' values in their order. Only for a tool whose
  // permission facts read no field of a call: the gate reads fields by key.
  bool positional = false;
};

// A field table of argument text: elements past the last field of a nested record given as an
// array are "trailing characters", as the text reader says.
struct ArgSchema : records::RecordSchema {
  ArgSchema(std::string_view name, std::span<const ArgField> fields, ArgsForm form = {})
      : RecordSchema{name, fields, records::ExtraElements::TrailingCharacters}, form(form) {}
  ArgsForm form;
};

void read_arg_record(const ArgSchema& schema, void* record, const ArgNode& value);

template <typename T>
concept ArgRecord = requires {
  { T::schema() } -> std::same_as<const ArgSchema&>;
};

// The framework's codecs, with the argument readers' name for unsigned counts. A type of one tool
// alone (any JSON value) specialises this in the tool's file.
template <typename T>
struct ArgCodec : records::Codec<T> {};
template <>
struct ArgCodec<uint64_t> {
  static void write(uint64_t v, records::JsonWriter& w) { w.uint64(v); }
  static void read(const ArgNode& n, uint64_t& v) {
    v = records::read_unsigned(n, std::numeric_limits<uint64_t>::max(), "usize");
  }
};
template <typename T>
struct ArgCodec<std::optional<T>> {
  static void write(const std::optional<T>& v, records::JsonWriter& w) {
    if (v) {
      ArgCodec<T>::write(*v, w);
    } else {
      w.null();
    }
  }
  static void read(const ArgNode& n, std::optional<T>& v) {
    if (n.kind == ArgNode::Kind::Null) {
      v.reset();
      return;
    }
    v.emplace();
    ArgCodec<T>::read(n, *v);
  }
};
template <typename T>
struct ArgCodec<std::vector<T>> {
  static void write(const std::vector<T>& v, records::JsonWriter& w) {
    w.begin_array();
    for (const auto& item : v) ArgCodec<T>::write(item, w);
    w.end_array();
  }
  static void read(const ArgNode& n, std::vector<T>& v) {
    if (n.kind != ArgNode::Kind::Array) records::fail_not_sequence(n);
    v.clear();
    v.resize(n.items.size());
    for (size_t i = 0; i < n.items.size(); ++i) ArgCodec<T>::read(n.items[i], v[i]);
  }
};

// One row of a field table: the JSON key, the member and how the model is told of it. A
// std::optional member is optional; any other member is required unless flagged kArgDefault.
template <auto Member>
constexpr ArgField arg(std::string_view name, const ArgDoc& doc, uint32_t flags = kArgNone) {
  using T = typename records::MemberOf<decltype(Member)>::Type;
  // An optional member may also be left out of a nested record's array form.
  const uint32_t defaulted = records::IsStdOptional<T>::value ? records::kDefault : records::kNone;
  return records::field<Member, ArgCodec>(name, doc, flags | defaulted);
}
template <auto Member>
constexpr ArgField arg(std::string_view name, std::string_view description, uint32_t flags = kArgNone) {
  return arg<Member>(name, ArgDoc{.description = description}, flags);
}
template <auto Member>
constexpr ArgField arg(std::string_view name, uint32_t flags = kArgNone) {
  return arg<Member>(name, ArgDoc{}, flags);
}

// Whether the model must give the field (what "required" of a generated schema lists).
constexpr bool arg_required(const ArgField& field) { return !field.optional && (field.flags & records::kDefault) == 0; }

// Reads the argument text of one call; throws ArgsError with " at line {} column {}" appended
// (unless the table's form leaves the position out).
void read_args_text(std::string_view text, const ArgSchema& schema, void* out);
// The same from the tree already parsed from `text` (the positions are the text's).
void read_args_node(std::string_view text, const ArgNode& value, const ArgSchema& schema, void* out);

template <ArgRecord R>
R read_args(std::string_view text) {
  R out{};
  read_args_text(text, R::schema(), &out);
  return out;
}
template <ArgRecord R>
R read_args(std::string_view text, const ArgNode& value) {
  R out{};
  read_args_node(text, value, R::schema(), &out);
  return out;
}

}  // namespace lumadrift::agent::tools
