#include "app/src/lib/handlers.h"

#include <fmt/format.h>

namespace lumadrift::app {

// Start-up work, the focus triggers, the command table and the exit steps come with the core's
// wiring; until then the window opens on the page and every app command is refused.

shell::SetupHook setup_hook() {
  return [](shell::AppHandle&) {};
}

shell::WindowEventHandler window_event_handler() {
  return [](shell::AppHandle&, std::string_view, const shell::WindowEvent&) {};
}

shell::InvokeHandler invoke_dispatcher() {
  return [](shell::AppHandle&, shell::Invocation call) {
    call.responder.reject(fmt::format("command {} is not available yet", call.command));
  };
}

shell::RunEventHandler run_event_handler() {
  return [](shell::AppHandle&, const shell::RunEvent&) {};
}

}  // namespace lumadrift::app
