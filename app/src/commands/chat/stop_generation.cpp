// The stop command: cancels the running turn of a conversation. The turn notices on its own, stores
// what it streamed so far, removes its registry entry and only then announces "generation-stopped"
// before its ending, so the page never sees the stop after the ending and a message sent as soon as
// the page shows the turn ended is accepted.

#include <nlohmann/json.hpp>

#include "agent-core/src/tools/bash_session_manager.h"
#include "app/src/commands/handlers.h"
#include "app/src/state/app_state.h"
#include "platform/log/logger.h"

namespace lumadrift::app::handlers {

json stop_generation(CommandCall& call) {
  AppState& state = call.state();
  const auto conversation_id = call.arg<std::string>("conversationId");
  LD_LOG_INFO("🛑 [stop_generation] Stopping generation for conversation: {}", conversation_id);
  if (!state.active_generations->cancel(conversation_id)) {
    LD_LOG_WARN("⚠️ [stop_generation] No active task found for conversation");
    return false;
  }
  LD_LOG_INFO("✅ [stop_generation] Cancellation token triggered");
  if (state.bash_manager) state.bash_manager->abort_running(conversation_id);
  return true;
}

}  // namespace lumadrift::app::handlers
