#pragma once
// The common shape of the agent's tools: a fixed name, description and parameter schema, and one
// call that reads the argument text into the tool's record, runs the tool's own work and turns its
// failure into the model-facing tool error.
//
// A tool derives from AgentTool<Args> and implements `run`; its parameter schema is generated from
// the argument record's field table (a tool whose descriptions depend on its setup overrides
// `parameters` and passes them to tool_parameters). A failure of its own is thrown as a
// lumadrift::Error whose message is already the display text ("Write error: {}"). `map_error`
// turns that into a ToolFailure: the catch-all kind with the text unchanged, unless the tool
// overrides it (the read tool classifies its texts with classify_tool_error).
//
// Thread rules: one tool value serves concurrent calls; `run` must not keep per-call state in
// members.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent-core/src/tools/tool_args.h"
#include "agent-core/src/tools/tool_parameters.h"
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

// Reads the argument text; the reader's failure becomes "failed to parse tool arguments: {}" of
// the invalid-arguments kind.
template <ArgRecord Args>
Args read_tool_args(std::string_view text) {
  try {
    return read_args<Args>(text);
  } catch (const ArgsError& e) {
    throw ToolFailure(ToolErrorKind::InvalidArguments, "failed to parse tool arguments: " + e.message(), e.message());
  }
}

template <ArgRecord Args>
class AgentTool : public llm::Tool {
 public:
  Json parameters() const override { return tool_parameters(Args::schema()); }

  std::string call(const std::string& arguments, const runtime::CancellationToken& cancel) final {
    Args args = read_tool_args<Args>(arguments);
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
