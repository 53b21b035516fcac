#pragma once
// Reading a tool call's argument text (the JSON the model wrote) into the tool's argument record.
//
// Each record declares one field table; the reader takes a JSON object only (members by key, unknown
// keys skipped, a key met twice refused, required fields checked when the object ends). An array or
// any other value is refused: the permission gate reads fields by key, so a reader that also took
// values by position would run what the gate never saw. Texts follow the usual reader wording:
// "missing field `x`", "duplicate field `x`", "invalid type: {found}, expected {wanted}",
// "invalid value: ...", each followed by " at line {} column {}" (the byte just past the offending
// value).
// When the text fails and is "null", "{}" is read instead, so a tool without required fields can be
// called with null. The one failure a caller sees is ArgsError with the reader's positioned text.
//
//   struct GlobArgs {
//     std::string pattern;
//     std::optional<std::string> path;
//     static const ArgSchema& schema();
//   };
//   const ArgSchema& GlobArgs::schema() {
//     static const ArgField fields[] = {arg<&GlobArgs::pattern>("pattern"), arg<&GlobArgs::path>("path")};
//     static const ArgSchema schema{"GlobArgs", fields};
//     return schema;
//   }

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/json_node.h"

namespace lumadrift::agent::tools {

// A parsed JSON value with the byte offset just past it in the argument text, and the reading
// failure with its offset (platform/base/json_node.h).
using ArgNode = JsonNode;
using ArgsError = JsonReadError;

enum ArgFlags : uint32_t {
  kArgNone = 0,
  // A missing key (or missing trailing array value) keeps the member's initial value.
  kArgDefault = 1u << 0,
};

struct ArgSchema;

struct ArgField {
  std::string_view name;
  bool required;
  void (*read)(void* record, const ArgNode& value);
};

struct ArgSchema {
  std::string_view name;  // "ReadArgs"
  std::span<const ArgField> fields;
};

void read_arg_record(const ArgSchema& schema, void* record, const ArgNode& value);

// ---- value readers --------------------------------------------------------------------------

void read_arg(const ArgNode& n, std::string& out);
void read_arg(const ArgNode& n, bool& out);
void read_arg(const ArgNode& n, int64_t& out);
void read_arg(const ArgNode& n, uint32_t& out);
void read_arg(const ArgNode& n, double& out);
// Counts and sizes: the record's unsigned machine-size integers.
void read_arg(const ArgNode& n, uint64_t& out);

template <typename T>
concept ArgRecord = requires {
  { T::schema() } -> std::same_as<const ArgSchema&>;
};

// Declared together first: the node type lives outside this namespace, so argument-dependent lookup
// cannot find an overload declared after the template that calls it.
template <ArgRecord R>
void read_arg(const ArgNode& n, R& out);
template <typename T>
void read_arg(const ArgNode& n, std::optional<T>& out);
template <typename T>
void read_arg(const ArgNode& n, std::vector<T>& out);

template <ArgRecord R>
void read_arg(const ArgNode& n, R& out) {
  read_arg_record(R::schema(), &out, n);
}
template <typename T>
void read_arg(const ArgNode& n, std::optional<T>& out) {
  if (n.kind == ArgNode::Kind::Null) {
    out.reset();
    return;
  }
  out.emplace();
  read_arg(n, *out);
}
template <typename T>
void read_arg(const ArgNode& n, std::vector<T>& out) {
  if (n.kind != ArgNode::Kind::Array) fail_invalid_type(n, "a sequence");
  out.clear();
  out.resize(n.items.size());
  for (size_t i = 0; i < n.items.size(); ++i) read_arg(n.items[i], out[i]);
}

template <typename>
struct ArgMemberOf;
template <typename C, typename T>
struct ArgMemberOf<T C::*> {
  using Class = C;
  using Type = T;
};
template <typename T>
struct IsArgOptional : std::false_type {};
template <typename T>
struct IsArgOptional<std::optional<T>> : std::true_type {};

// One row of a field table: the JSON key and the member. A std::optional member is optional; any
// other member is required unless flagged kArgDefault.
template <auto Member>
constexpr ArgField arg(std::string_view name, uint32_t flags = kArgNone) {
  using C = typename ArgMemberOf<decltype(Member)>::Class;
  using T = typename ArgMemberOf<decltype(Member)>::Type;
  return ArgField{name, !IsArgOptional<T>::value && (flags & kArgDefault) == 0,
                  [](void* r, const ArgNode& n) { read_arg(n, static_cast<C*>(r)->*Member); }};
}

// Why a call's argument text cannot reach any tool, or nothing when it is a JSON object (or "null",
// which the readers take as "{}"). The permission gate refuses such a call before deciding on it, so
// the gate and every tool, built-in or MCP, read the same object or nothing at all.
std::optional<std::string> arguments_refusal(std::string_view text);

// Reads the argument text of one call; throws ArgsError with " at line {} column {}" appended.
void read_args_text(std::string_view text, const ArgSchema& schema, void* out);

template <ArgRecord R>
R read_args(std::string_view text) {
  R out{};
  read_args_text(text, R::schema(), &out);
  return out;
}

}  // namespace lumadrift::agent::tools
