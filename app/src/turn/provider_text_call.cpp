/*
 * Returns a callable that captures nothing, sends one system and one user message to the given
 * model under the title call's time and token limits, and hands back the reply's text alone.
 */
#include <chrono>

#include "app/src/agent/call_provider.h"
#include "app/src/turn/title.h"

namespace lumadrift::app::chat {

OneShotTextCall provider_text_call() {
  return [](const AuxModel& model, const std::string& system, const std::string& user,
            const runtime::CancellationToken& cancel) {
    std::vector<ChatMessage> messages{ChatMessage{.role = "system", .content = system},
                                      ChatMessage{.role = "user", .content = user}};
    CallLimits limits{cancel, std::chrono::duration_cast<std::chrono::milliseconds>(kTitleCallTimeLimit),
                      kTitleMaxTokens};
    return call_provider(model, std::move(messages), limits).content;
  };
}

}  // namespace lumadrift::app::chat
