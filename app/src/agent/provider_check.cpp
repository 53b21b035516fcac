#include "app/src/agent/provider_check.h"

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "app/src/agent/agent_builder.h"
#include "app/src/agent/agent_streaming.h"
#include "app/src/agent/provider_messages.h"
#include "platform/base/error.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::app {

models::CheckApiResult check_provider_api(const ProviderCheckRequest& request, std::chrono::milliseconds limit) {
  const auto started = std::chrono::steady_clock::now();
  AgentConfig config;
  config.system_prompt = "You are a helpful assistant.";
  llm::Agent agent = create_provider_agent(request, config);
  llm::Message prompt = build_user_message("hi", {}, {});

  // Only the check's own stop counts as success; a provider error that merely mentions
  // cancellation is still that provider's failure.
  runtime::CancellationToken token;
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto outcome = std::make_shared<std::promise<std::optional<std::string>>>();
  auto decided = outcome->get_future();
  std::thread run([agent = std::move(agent), prompt = std::move(prompt), token, answered, outcome]() mutable {
    std::optional<std::string> error;
    try {
      stream_chat_with_agent(std::move(agent), std::move(prompt), {}, token, "check-api",
                             [token, answered](const std::string&, const StreamChunkType& chunk) {
                               if (std::holds_alternative<StreamChunkType::Text>(chunk.kind) ||
                                   std::holds_alternative<StreamChunkType::Reasoning>(chunk.kind)) {
                                 answered->store(true);
                                 token.cancel();
                               }
                               return true;
                             });
    } catch (const std::exception& e) {
      if (!answered->load()) error = e.what();
    }
    outcome->set_value(std::move(error));
  });

  models::CheckApiResult result;
  if (decided.wait_for(limit) == std::future_status::ready) {
    result.error = decided.get();
    if (result.error) {
      if (auto refusal = keyless_refusal(request, *result.error)) result.error = std::move(refusal);
    }
    result.success = !result.error.has_value();
  } else {
    token.cancel();
    result.success = false;
    result.error = "Connection timed out (30s)";
  }
  result.latency_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  // Cancelled, the run ends at once; it is waited for so nothing outlives the call.
  run.join();
  return result;
}

}  // namespace lumadrift::app
