#include "app/src/startup/shell_handlers.h"

#include "agent-core/src/tools/bash_session_manager.h"
#include "app/src/commands/dispatcher.h"
#include "app/src/startup/setup.h"
#include "app/src/state/app_state.h"
#include "app/src/sync/sync_scheduler.h"
#include "platform/log/logger.h"

namespace lumadrift::app {

shell::SetupHook setup_hook() {
  return [](shell::AppHandle& app) { run_setup(app); };
}

// Focus changes of the main window wake the sync scheduler: gaining focus asks for a pull, losing it
// arms the pass that runs when the user stays away.
shell::WindowEventHandler window_event_handler() {
  return [](shell::AppHandle& app, std::string_view label, const shell::WindowEvent& event) {
    if (label != "main" || event.kind != shell::WindowEventKind::Focused) return;
    auto triggers = app.try_state<SyncTriggers>();
    if (!triggers) return;  // start-up has not handed it over yet
    triggers->send(event.focused ? SyncTrigger::FocusGained : SyncTrigger::FocusLost);
  };
}

shell::InvokeHandler invoke_dispatcher() {
  return [](shell::AppHandle& app, shell::Invocation call) { dispatch(app, std::move(call)); };
}

// At the exit event (never at the exit request, so a quit is never delayed or vetoed): end every
// shell session, then one last sync pass bounded by its own limit. The sync pass is the last work.
shell::RunEventHandler run_event_handler() {
  return [](shell::AppHandle& app, const shell::RunEvent& event) {
    if (event.kind != shell::RunEventKind::Exit) return;
    LD_LOG_INFO("Application exiting, cleaning up bash sessions");
    auto state = app.try_state<AppState>();
    if (!state) return;  // start-up never finished: nothing of ours is running
    state->bash_manager->kill_all_sync([](std::string_view, const std::string& conversation_id) {
      LD_LOG_INFO("🖥️ [bash] Killed session for conversation {} on shutdown", conversation_id);
    });
    run_exit_pass(state->sync_engine, *state->db, app);
  };
}

}  // namespace lumadrift::app
