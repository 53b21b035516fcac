#include "app/src/permission/permission_hook.h"

#include <fmt/format.h>

#include "agent-core/src/providers/tool_images.h"
#include "platform/log/logger.h"

namespace lumadrift::app {
namespace {

std::optional<std::string> call_id_of(const llm::ToolCall& call) {
  if (call.id.empty()) return std::nullopt;
  return call.id;
}

}  // namespace

llm::ToolCallDecision PermissionHook::before_tool_call(const llm::ToolCall& call, const llm::ToolInput& input,
                                                       const runtime::CancellationToken& cancel) {
  // The gate decides on the object the tool will read, or the call does not run: a text that is not
  // one JSON object (an array read by position, a repeated key, broken text) would let the tool run
  // fields the gate never saw.
  if (!input.object) return llm::ToolCallDecision::deny(fmt::format("Permission denied: {}", *input.refusal));
  const nlohmann::json& args = *input.object;
  const GateOutcome outcome = gate_->decide(call_id_of(call), call.name, args, &cancel);
  if (log::level_enabled(log::Level::Info)) LD_LOG_INFO("{}", decision_line(call.name, args, outcome));
  if (outcome.allowed) return llm::ToolCallDecision::allow();
  return llm::ToolCallDecision::deny(fmt::format("Permission denied: {}", outcome.message));
}

void PermissionHook::on_tool_result(const llm::ToolCall& call, std::vector<llm::ToolResultContent>& content) {
  gate_->finish_call(call_id_of(call));
  if (content.size() != 1) return;
  const auto* text = std::get_if<llm::Text>(&content.front());
  if (!text) return;
  if (auto split = agent::tool_result_content(text->text)) content = std::move(*split);
}

void PermissionHook::on_turn_end(const llm::CompletionResponse& response) {
  std::vector<std::pair<std::string, nlohmann::json>> calls;
  for (const auto& part : response.content) {
    if (const auto* call = std::get_if<llm::ToolCall>(&part)) calls.emplace_back(call->name, call->arguments);
  }
  if (!calls.empty()) gate_->prefetch_reviews(calls);
}

}  // namespace lumadrift::app
