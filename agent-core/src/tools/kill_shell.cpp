#include "agent-core/src/tools/kill_shell.h"

#include <cctype>

#include "platform/base/json.h"
#include "platform/log/logger.h"

namespace lumadrift::agent {

std::string KillShellTool::description() {
  return "Terminate the current bash session. All state (environment variables, working directory, background "
         "processes) will be lost. A new session will be created automatically on the next bash command.";
}

Json KillShellTool::parameters() {
  return Json{{"type", "object"}, {"properties", Json::object()}, {"required", Json::array()}};
}

void KillShellTool::read_args(std::string_view json) {
  std::string_view t = json;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  if (t == "null") return;
  Json doc = parse_json(json, DuplicateKeys::KeepLast);
  if (doc.is_object() || (doc.is_array() && doc.empty())) return;
  if (doc.is_array()) throw Error("invalid length, expected struct KillShellArgs with 0 elements");
  throw Error(fmt::format("invalid type: {}, expected struct KillShellArgs", doc.type_name()));
}

std::string KillShellTool::call() const {
  LD_LOG_INFO("🔧 [tool-call] kill_shell");
  auto guard = session_->lock();
  std::optional<BashSession> taken = guard.take();
  if (!taken) return "No active bash session.";
  taken->kill();
  LD_LOG_INFO("🖥️ [kill_shell] Session terminated");
  return "Bash session terminated.";
}

}  // namespace lumadrift::agent
