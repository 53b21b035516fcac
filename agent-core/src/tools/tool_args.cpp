#include "agent-core/src/tools/tool_args.h"

#include <exception>

#include <fmt/format.h>

#include "platform/base/debug_quote.h"
#include "platform/base/json.h"

namespace lumadrift::agent::tools {

void read_arg_record(const ArgSchema& schema, void* record, const ArgNode& value) {
  records::read_record(schema, record, value);
}

namespace {
[[noreturn]] void rethrow_positioned(std::string_view text, const ArgSchema& schema, const ArgsError& e) {
  if (!schema.form.failure_position) throw e;
  const auto pos = position_of(text, e.offset());
  throw ArgsError(fmt::format("{} at line {} column {}", e.message(), pos.line, pos.column), e.offset());
}

void read_positioned(std::string_view text, const ArgNode& value, const ArgSchema& schema, void* out) {
  try {
    // Positional arrays stay for nested records and the page's own requests; a call's arguments
    // are one object, read by key as the permission gate reads them.
    const bool array = schema.form.positional && value.kind == ArgNode::Kind::Array;
    if (value.kind != ArgNode::Kind::Object && !array) fail_invalid_type(value, fmt::format("struct {}", schema.name));
    read_arg_record(schema, out, value);
  } catch (const ArgsError& e) {
    rethrow_positioned(text, schema, e);
  }
}
}  // namespace

void read_args_node(std::string_view text, const ArgNode& value, const ArgSchema& schema, void* out) {
  std::exception_ptr first;
  try {
    read_positioned(text, value, schema, out);
    return;
  } catch (const ArgsError&) {
    if (value.kind != ArgNode::Kind::Null) throw;
    first = std::current_exception();
  }
  try {
    read_positioned("{}", parse_json_node("{}"), schema, out);
  } catch (const ArgsError&) {
    std::rethrow_exception(first);  // the model sees why its own text failed
  }
}

void read_args_text(std::string_view text, const ArgSchema& schema, void* out) {
  ArgNode value;
  try {
    value = parse_json_node(text);
  } catch (const ArgsError& e) {
    rethrow_positioned(text, schema, e);
  }
  read_args_node(text, value, schema, out);
}

}  // namespace lumadrift::agent::tools
