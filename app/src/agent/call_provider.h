#pragma once
// One background model call that shows nothing while the model writes (titles, summaries, the
// search decision, image questions): builds an agent for the provider, runs it once through the
// stream driver with a callback that drops every chunk, and returns the driver's ChatResponse.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/agent/chat_message.h"
#include "app/src/model_catalog/model_route.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::app {

// How long a one-shot call of a chat turn may take when its caller names no limit.
inline constexpr std::chrono::seconds kOneShotTimeLimit{120};

// Bounds on one call: it ends when `cancel` (when given) fires or `time_limit` passes, failing with
// "Model call was cancelled" or "Model call timed out after {} s". A stalled provider therefore
// never holds its caller (and a conversation waiting on it) forever.
struct CallLimits {
  std::optional<runtime::CancellationToken> cancel;
  std::chrono::milliseconds time_limit = kOneShotTimeLimit;
  // The reply's output bound; none leaves the provider's default.
  std::optional<uint64_t> max_tokens;
};

// The first message, when its role is "system", is the system prompt; the last must be a "user"
// message (else "No user message found in request", after the agent was built).
ChatResponse call_provider(const std::string& provider_type, const std::string& model_id,
                           std::vector<ChatMessage> messages, const std::optional<std::string>& api_key,
                           const std::optional<std::string>& base_url, const std::optional<std::string>& api_style,
                           const CallLimits& limits = {});
ChatResponse call_provider(const ModelRoute& route, std::vector<ChatMessage> messages, const CallLimits& limits = {});

}  // namespace lumadrift::app
