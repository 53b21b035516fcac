/*
 * Builds an AppState for tests by opening a database on the given file and giving each slot
 * assigned here a newly made object, so states from two calls share none of these objects.
 */
#include "app/src/commands/testing/command_state.h"

#include "agent-core/src/tools/bash_session_manager.h"
#include "app/src/mcp/manager.h"
#include "app/src/model_catalog/capabilities.h"
#include "app/src/permission/permission.h"

namespace lumadrift::app::testing {

std::shared_ptr<AppState> command_state(const std::string& db_file) {
  auto state = std::make_shared<AppState>();
  // If opening throws, none of the objects below has been made yet.
  state->db = std::make_shared<Database>(Database::open(db_file));
  state->active_generations = std::make_shared<GenerationRegistry>();
  state->mcp_manager = std::make_shared<McpConnectionManager>();
  state->session_grants = std::make_shared<SessionGrantsMap>();
  state->bash_manager = std::make_shared<agent::BashSessionManager>();
  state->capabilities = std::make_shared<CapabilitiesCache>();
  state->approvals = std::make_shared<ApprovalRegistry>();
  return state;
}

}  // namespace lumadrift::app::testing
