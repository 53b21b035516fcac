#pragma once
// The four handlers `run` gives the shell.

#include "platform/shell/app.h"

namespace lumadrift::app {

shell::SetupHook setup_hook();
shell::WindowEventHandler window_event_handler();
shell::InvokeHandler invoke_dispatcher();
shell::RunEventHandler run_event_handler();

}  // namespace lumadrift::app
