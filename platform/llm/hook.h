#pragma once
// Hooks: asked before every tool call, told of each result and of each turn's end.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/llm/completion.h"
#include "platform/llm/tool.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::llm {

struct ToolCallDecision {
  bool allowed = true;
  std::string reason;  // why it was denied; becomes the tool result the model reads
  static ToolCallDecision allow() { return {}; }
  static ToolCallDecision deny(std::string reason) { return {false, std::move(reason)}; }
};

class Hook {
 public:
  virtual ~Hook() = default;
  // May block (for instance on a user's answer); must wake when `cancel` fires. `input` is the
  // called tool's reading of the arguments, the one the tool runs.
  virtual ToolCallDecision before_tool_call(const ToolCall& call, const ToolInput& input,
                                            const runtime::CancellationToken& cancel) {
    (void)call, (void)input, (void)cancel;
    return ToolCallDecision::allow();
  }
  // Told of a tool's result before it goes to the model; may rewrite its content.
  virtual void on_tool_result(const ToolCall& call, std::vector<ToolResultContent>& content) {
    (void)call, (void)content;
  }
  // Told when a model call ends.
  virtual void on_turn_end(const CompletionResponse& response) { (void)response; }
};

using HookHandle = std::shared_ptr<Hook>;

}  // namespace lumadrift::llm
