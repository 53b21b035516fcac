#pragma once
// The common shape of the agent's tools: a fixed name, description and parameter schema, a reading
// of the argument text into the tool's record (done once, by the runner, before the hooks decide),
// and one call that runs the tool's own work on that record and turns its failure into the
// model-facing tool error.
//
// A tool derives from AgentTool<Args> and implements `run`; its parameter schema is generated from
// the argument record's field table (a tool whose descriptions depend on its setup overrides
// `parameters` and passes them to tool_parameters). A failure of its own is thrown as a
// lumadrift::Error whose message is already the display text ("Write error: {}"). `map_error`
// turns that into a ToolFailure: the catch-all kind with the text unchanged, unless the tool
// overrides it (the read tool classifies its texts with classify_tool_error). What the permission
// gate judges of a call sits beside the field table as `Args::kPermission` (permission_facts.h).
//
// Thread rules: one tool value serves concurrent calls; `run` must not keep per-call state in
// members.

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/permission/permission_facts.h"
#include "agent-core/src/tools/tool_args.h"
#include "agent-core/src/tools/tool_parameters.h"
#include "platform/base/json.h"
#include "platform/llm/tool.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::agent::tools {

using Json = nlohmann::json;

enum class ToolErrorKind { InvalidArguments, PermissionDenied, Other };

// The library's tool error with its kind, its message, the text of the error it came from and
// guidance for the model. What the model reads (the base's message) is the message, followed by
// the feedback on a paragraph of its own when there is one.
class ToolFailure : public llm::ToolError {
 public:
  ToolFailure(ToolErrorKind kind, std::string text, std::optional<std::string> source = std::nullopt,
              std::optional<std::string> feedback = std::nullopt);

  ToolErrorKind kind() const noexcept { return kind_; }
  const std::string& text() const noexcept { return text_; }
  const std::optional<std::string>& source() const noexcept { return source_; }
  const std::optional<std::string>& feedback() const noexcept { return feedback_; }

 private:
  ToolErrorKind kind_;
  std::string text_;
  std::optional<std::string> source_;
  std::optional<std::string> feedback_;
};

// The read tool's failure texts: an operating-system refusal ("permission denied", "operation not
// permitted", "read-only file system" in any letter case) becomes the permission-denied kind with
// advice for the model; anything else the catch-all kind.
ToolFailure classify_tool_error(const std::string& message);

// The reader's failure as the tool reports it, in the wording of its table's form ("failed to parse
// tool arguments: {}" unless the tool words it otherwise), of the invalid-arguments kind.
inline ToolFailure args_failure(const ArgSchema& schema, const ArgsError& e) {
  return ToolFailure(ToolErrorKind::InvalidArguments, fmt::format(fmt::runtime(schema.form.failure), e.message()),
                     e.message());
}

// Reads the argument text; the reader's failure becomes args_failure. A codec of one tool alone
// may refuse a value in the tool's own words with llm::ToolError, which passes as it is.
template <ArgRecord Args>
Args read_tool_args(std::string_view text) {
  try {
    return read_args<Args>(text);
  } catch (const ArgsError& e) {
    throw args_failure(Args::schema(), e);
  }
}

// A call's arguments as the tool's own record.
template <ArgRecord Args>
struct ArgsRecord final : llm::ToolRecord {
  explicit ArgsRecord(Args a) : args(std::move(a)) {}
  Args args;
};

// One parse of a call's text gives both the object hooks decide on and the tool's record (or the
// reader's failure, thrown when the call would run).
template <ArgRecord Args>
llm::ToolInput read_tool_record(std::string arguments) {
  const ArgSchema& schema = Args::schema();
  ArgNode value;
  try {
    value = parse_json_node(arguments);
  } catch (const ArgsError& e) {
    llm::ToolInput input = llm::unreadable_tool_input(std::move(arguments), e);
    const auto pos = position_of(input.text, e.offset());
    input.error = std::make_exception_ptr(args_failure(
        schema, schema.form.failure_position
                    ? ArgsError(fmt::format("{} at line {} column {}", e.message(), pos.line, pos.column), e.offset())
                    : e));
    return input;
  }
  llm::ToolInput input = llm::read_tool_input(std::move(arguments), value);
  try {
    input.record = std::make_shared<const ArgsRecord<Args>>(read_args<Args>(input.text, value));
  } catch (const ArgsError& e) {
    input.error = std::make_exception_ptr(args_failure(schema, e));
  } catch (const llm::ToolError&) {
    input.error = std::current_exception();
  }
  return input;
}

// The record read_tool_record gave, or the text read now for an input read elsewhere.
template <ArgRecord Args>
Args tool_record(const llm::ToolInput& input) {
  if (input.error) std::rethrow_exception(input.error);
  if (const auto* record = dynamic_cast<const ArgsRecord<Args>*>(input.record.get())) return record->args;
  return read_tool_args<Args>(input.text);
}

template <ArgRecord Args>
class AgentTool : public llm::Tool {
 public:
  Json parameters() const override { return tool_parameters(Args::schema()); }

  llm::ToolInput read(std::string arguments) const final { return read_tool_record<Args>(std::move(arguments)); }

  using llm::Tool::call;
  std::string call(const llm::ToolInput& input, const runtime::CancellationToken& cancel) final {
    Args args = tool_record<Args>(input);
    try {
      return run(std::move(args), cancel);
    } catch (const ToolFailure&) {
      throw;
    } catch (const Error& e) {
      throw map_error(e);
    }
  }

 protected:
  // The tool's own work: the text for the model, or a thrown Error carrying the display text.
  virtual std::string run(Args args, const runtime::CancellationToken& cancel) = 0;
  virtual ToolFailure map_error(const Error& error) const {
    return ToolFailure(ToolErrorKind::Other, error.message(), error.chain());
  }
};

}  // namespace lumadrift::agent::tools
