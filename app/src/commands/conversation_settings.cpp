// The per-conversation settings commands. A change of the permission mode forgets the grants the
// user gave for this conversation's session and closes its shell's network again, so a stricter
// mode is not undercut by what a looser one allowed.

#include "app/src/db/conversation_settings.h"
#include "agent-core/src/tools/bash_session_manager.h"
#include "app/src/commands/handlers.h"
#include "app/src/models/json_value.h"
#include "app/src/permission/permission.h"
#include "app/src/state/app_state.h"
#include "platform/log/logger.h"

namespace lumadrift::app::handlers {
namespace {

const Database& db(CommandCall& call) { return *call.state().db; }

// The outcome as the log lines show it: the record's JSON, or the error.
template <typename F>
auto logged(std::string_view command, F&& body) {
  try {
    auto result = body();
    LD_LOG_INFO("[conversation_settings] {} result: Ok({})", command, models::to_json(result));
    return result;
  } catch (const std::exception& e) {
    LD_LOG_INFO("[conversation_settings] {} result: Err({})", command, e.what());
    throw;
  }
}

// The grants' lock is let go before the shell manager takes its own.
void forget_session_grants(AppState& state, const std::string& conversation_id) {
  if (state.session_grants) {
    try {
      state.session_grants->lock()->erase(conversation_id);
    } catch (const runtime::PoisonedError&) {
      // Grants of a broken map are unusable anyway.
    }
  }
  if (state.bash_manager) state.bash_manager->reset_network(conversation_id);
}

}  // namespace

json get_conversation_settings(CommandCall& call) {
  const auto conversation_id = call.arg<std::string>("conversationId");
  LD_LOG_INFO("[conversation_settings] get_conversation_settings called: {}", conversation_id);
  return models::to_json_value(
      logged("get_conversation_settings", [&] { return db::get_conversation_settings(db(call), conversation_id); }));
}

json update_conversation_settings(CommandCall& call) {
  const auto conversation_id = call.arg<std::string>("conversationId");
  const auto req = call.arg<models::UpdateConversationSettingsRequest>("req");
  LD_LOG_INFO("[conversation_settings] update_conversation_settings called: {}, req: {}", conversation_id,
              models::to_json(req));
  bool mode_changed = false;
  if (req.permission_mode) {
    mode_changed = db::get_conversation_settings(db(call), conversation_id).permission_mode != *req.permission_mode;
  }
  auto settings = logged("update_conversation_settings",
                         [&] { return db::update_conversation_settings(db(call), conversation_id, req); });
  if (mode_changed) forget_session_grants(call.state(), conversation_id);
  return models::to_json_value(settings);
}

json reset_conversation_tools_to_global(CommandCall& call) {
  const auto conversation_id = call.arg<std::string>("conversationId");
  LD_LOG_INFO("[conversation_settings] reset_conversation_tools_to_global called: {}", conversation_id);
  return models::to_json_value(db::reset_tools_and_skills_to_global(db(call), conversation_id));
}

json delete_conversation_settings(CommandCall& call) {
  db::delete_conversation_settings(db(call), call.arg<std::string>("conversationId"));
  return nullptr;
}

}  // namespace lumadrift::app::handlers
