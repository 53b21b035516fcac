#pragma once
// The application state that command tests hand to a headless application: a database over one
// file and the shared objects that the commands, turns and tools reach. Objects whose presence a
// test is about (the sync engine slot, the OAuth table) are left for it to add.

#include <memory>
#include <string>

#include "app/src/state/app_state.h"

namespace lumadrift::app::testing {

// The generation registry, MCP manager, session grants, bash sessions, capability cache and
// approval registry, each new, beside the database at `db_file`.
std::shared_ptr<AppState> command_state(const std::string& db_file);

}  // namespace lumadrift::app::testing
