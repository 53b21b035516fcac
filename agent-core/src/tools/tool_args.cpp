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
