#pragma once
// The program's one start-up routine, called by the shell once its event loop is ready and before
// anything the user does reaches the core: folders, logger, database passes, background work,
// shared managers, and the managed state handed to the shell with AppState last.

namespace lumadrift::shell {
class AppHandle;
}

namespace lumadrift::app {

// Returns only after a complete start-up; every fatal step ends the process itself.
void run_setup(shell::AppHandle& app);

}  // namespace lumadrift::app
