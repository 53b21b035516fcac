// The stop command: cancels the running turn of a conversation. The turn notices on its own, stores
// what it streamed so far and removes its registry entry.

#include <nlohmann/json.hpp>

#include "agent-core/src/tools/bash_session_manager.h"
#include "app/src/app_state.h"
#include "app/src/commands/handlers.h"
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
  try {
    call.app().emit("generation-stopped", json{{"conversation_id", conversation_id}});
  } catch (...) {
    // The stop took effect; a lost event changes nothing.
  }
  return true;
}

}  // namespace lumadrift::app::handlers
