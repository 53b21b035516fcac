#include "app/src/agent/call_provider.h"

#include <atomic>

#include <fmt/format.h>

#include "app/src/agent/agent_builder.h"
#include "app/src/agent/agent_streaming.h"
#include "app/src/agent/provider_messages.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timers.h"

namespace lumadrift::app {

ChatResponse call_provider(const std::string& provider_type, const std::string& model_id,
                           std::vector<ChatMessage> messages, const std::optional<std::string>& api_key,
                           const std::optional<std::string>& base_url, const std::optional<std::string>& api_style,
                           const CallLimits& limits) {
  AgentConfig config;
  const bool has_system = !messages.empty() && messages.front().role == "system";
  if (has_system) config.system_prompt = messages.front().content;
  if (limits.max_tokens) config.max_tokens = limits.max_tokens;
  llm::Agent agent = create_provider_agent(provider_type, model_id, api_key, base_url, api_style, config);

  std::optional<llm::Message> prompt;
  std::vector<llm::Message> history;
  for (size_t i = 0; i < messages.size(); ++i) {
    const ChatMessage& m = messages[i];
    if (m.role == "system" && has_system) continue;
    llm::Message converted = convert_chat_message(m);
    if (i + 1 == messages.size() && m.role == "user") {
      prompt = std::move(converted);
    } else {
      history.push_back(std::move(converted));
    }
  }
  if (!prompt) throw Error("No user message found in request");

  // The call's own token: a child of the caller's when given, cancelled by the deadline too.
  const runtime::CancellationToken token = limits.cancel ? limits.cancel->child() : runtime::CancellationToken();
  const runtime::CancellationToken done;
  auto timed_out = std::make_shared<std::atomic<bool>>(false);
  runtime::spawn_blocking([token, done, timed_out, limit = limits.time_limit] {
    if (runtime::sleep(limit, done)) {
      timed_out->store(true);
      token.cancel();
    }
  }).detach();
  struct DoneGuard {
    const runtime::CancellationToken& done;
    ~DoneGuard() { done.cancel(); }
  } guard{done};

  ChatResponse response =
      stream_chat_with_agent(std::move(agent), std::move(*prompt), std::move(history), token, provider_type,
                             [](const std::string&, const StreamChunkType&) { return true; });
  if (timed_out->load()) {
    throw Error(fmt::format("Model call timed out after {} s",
                            std::chrono::duration_cast<std::chrono::seconds>(limits.time_limit).count()));
  }
  if (token.is_cancelled()) throw Error("Model call was cancelled");
  return response;
}

ChatResponse call_provider(const ModelRoute& route, std::vector<ChatMessage> messages, const CallLimits& limits) {
  return call_provider(route.provider_type, route.model_id, std::move(messages), route.api_key, route.base_url,
                       route.api_style, limits);
}

}  // namespace lumadrift::app
