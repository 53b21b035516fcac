/*
 * Turns an agent's settings and tools into the request for one model call, and finds tools by
 * name.
 */
#include "platform/llm/agent.h"

namespace lumadrift::llm {

CompletionRequest Agent::request(std::vector<Message> history) const {
  CompletionRequest request;
  request.preamble = preamble;
  request.history = std::move(history);
  for (const auto& tool : tools) {
    request.tools.push_back(ToolDefinition{tool->name(), tool->description(), tool->parameters()});
  }
  request.temperature = temperature;
  request.max_tokens = max_tokens;
  request.additional_params = additional_params;
  return request;
}

// The first registered tool wins on equal names. The pointer goes into `tools`, so changing that
// vector can invalidate it.
const ToolHandle* Agent::find_tool(const std::string& name) const {
  for (const auto& tool : tools) {
    if (tool->name() == name) return &tool;
  }
  return nullptr;
}

}  // namespace lumadrift::llm
