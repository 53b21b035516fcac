#include "agent-core/src/tools/tool_args.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "platform/base/debug_quote.h"
#include "platform/base/json.h"

namespace lumadrift::agent::tools {

void read_arg(const ArgNode& n, std::string& out) {
  if (n.kind != ArgNode::Kind::String) fail_invalid_type(n, "a string");
  out = n.string;
}

void read_arg(const ArgNode& n, bool& out) {
  if (n.kind != ArgNode::Kind::Bool) fail_invalid_type(n, "a boolean");
  out = n.boolean;
}

void read_arg(const ArgNode& n, int64_t& out) {
  if (n.kind == ArgNode::Kind::Int) {
    out = n.int_value;
  } else if (n.kind == ArgNode::Kind::UInt) {
    if (n.uint_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) fail_invalid_value(n, "i64");
    out = static_cast<int64_t>(n.uint_value);
  } else {
    fail_invalid_type(n, "i64");
  }
}

namespace {
template <typename T>
void read_unsigned(const ArgNode& n, T& out, std::string_view name) {
  if (n.kind == ArgNode::Kind::UInt) {
    if (n.uint_value > std::numeric_limits<T>::max()) fail_invalid_value(n, name);
    out = static_cast<T>(n.uint_value);
  } else if (n.kind == ArgNode::Kind::Int) {
    fail_invalid_value(n, name);
  } else {
    fail_invalid_type(n, name);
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
    default: fail_invalid_type(n, "f64");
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
  fail_invalid_type(value, fmt::format("struct {}", schema.name));
}

namespace {
void read_positioned(std::string_view text, const ArgSchema& schema, void* out) {
  try {
    const ArgNode value = parse_json_node(text);
    // Positional arrays stay for nested records and the page's own requests; a call's arguments
    // are one object, read by key as the permission gate reads them.
    if (value.kind != ArgNode::Kind::Object) fail_invalid_type(value, fmt::format("struct {}", schema.name));
    read_arg_record(schema, out, value);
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

std::optional<std::string> arguments_refusal(std::string_view text) {
  try {
    const ArgNode value = parse_json_node(text);
    if (value.kind == ArgNode::Kind::Object || value.kind == ArgNode::Kind::Null) return std::nullopt;
    return fmt::format("tool arguments must be a JSON object, not a {}", describe_json_node(value));
  } catch (const ArgsError& e) {
    const auto pos = position_of(text, e.offset());
    return fmt::format("tool arguments are not valid JSON: {} at line {} column {}", e.message(), pos.line, pos.column);
  }
}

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
