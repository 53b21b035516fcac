#pragma once
// The hook every chat turn's agent carries: each tool call is decided by the turn's permission gate
// before it runs, a finished model turn starts its reviews early (Auto mode), and a one-part text
// result that carries image lines is split into text and images. A refused call reaches the model
// as "Permission denied: " followed by the gate's message.
//
// Thread rules: the runner's thread; holds only the shared gate.

#include <memory>
#include <string>
#include <vector>

#include "app/src/permission/permission_gate.h"
#include "platform/llm/hook.h"

namespace lumadrift::app {

class PermissionHook : public llm::Hook {
 public:
  explicit PermissionHook(std::shared_ptr<PermissionGate> gate) : gate_(std::move(gate)) {}

  llm::ToolCallDecision before_tool_call(const llm::ToolCall& call, const llm::ToolInput& input,
                                         const runtime::CancellationToken& cancel) override;
  void on_tool_result(const llm::ToolCall& call, std::vector<llm::ToolResultContent>& content) override;
  void on_turn_end(const llm::CompletionResponse& response) override;

  const std::shared_ptr<PermissionGate>& gate() const { return gate_; }

 private:
  std::shared_ptr<PermissionGate> gate_;
};

}  // namespace lumadrift::app
