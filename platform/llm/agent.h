#pragma once
// An agent: a model with its preamble, sampling settings, tools and hooks; built by AgentBuilder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/llm/completion_model.h"
#include "platform/llm/hook.h"
#include "platform/llm/tool.h"

namespace lumadrift::llm {

struct Agent {
  ModelHandle model;
  std::optional<std::string> preamble;
  std::optional<double> temperature;
  std::optional<uint64_t> max_tokens;
  std::optional<Json> additional_params;
  std::vector<ToolHandle> tools;  // in registration order
  std::vector<HookHandle> hooks;

  // The request for one model call over `history` (which ends with the message to answer).
  CompletionRequest request(std::vector<Message> history) const;
  const ToolHandle* find_tool(const std::string& name) const;
};

class AgentBuilder {
 public:
  explicit AgentBuilder(ModelHandle model) { agent_.model = std::move(model); }

  AgentBuilder& preamble(std::string text) {
    agent_.preamble = std::move(text);
    return *this;
  }
  AgentBuilder& temperature(double value) {
    agent_.temperature = value;
    return *this;
  }
  AgentBuilder& max_tokens(uint64_t value) {
    agent_.max_tokens = value;
    return *this;
  }
  // Replaces any parameters set before (no merge).
  AgentBuilder& additional_params(Json params) {
    agent_.additional_params = std::move(params);
    return *this;
  }
  AgentBuilder& tool(ToolHandle tool) {
    agent_.tools.push_back(std::move(tool));
    return *this;
  }
  AgentBuilder& hook(HookHandle hook) {
    agent_.hooks.push_back(std::move(hook));
    return *this;
  }

  const Agent& peek() const { return agent_; }
  Agent build() && { return std::move(agent_); }
  Agent build() const& { return agent_; }

 private:
  Agent agent_;
};

}  // namespace lumadrift::llm
