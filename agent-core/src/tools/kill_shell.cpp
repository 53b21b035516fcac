/*
 * Takes the conversation's shell out of its shared slot and kills it, so that the next bash
 * command finds no session to continue.
 */
#include "agent-core/src/tools/kill_shell.h"

#include "platform/base/json.h"
#include "platform/log/logger.h"

namespace lumadrift::agent {

std::string KillShellTool::description() const {
  return "Terminate the current bash session. All state (environment variables, working directory, background "
         "processes) will be lost. A new session will be created automatically on the next bash command.";
}

const tools::ArgSchema& KillShellArgs::schema() {
  static const tools::ArgSchema schema{"KillShellArgs", {}};
  return schema;
}

std::string KillShellTool::kill() const {
  LD_LOG_INFO("🔧 [tool-call] kill_shell");
  // The guard lives until return, so no other holder of the slot lock comes between taking the
  // session and killing it.
  auto guard = session_->lock();
  std::optional<BashSession> taken = guard.take();
  if (!taken) return "No active bash session.";
  taken->kill();
  LD_LOG_INFO("🖥️ [kill_shell] Session terminated");
  return "Bash session terminated.";
}

}  // namespace lumadrift::agent
