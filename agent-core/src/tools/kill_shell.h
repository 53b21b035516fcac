#pragma once
// The tool "kill_shell": throws away the conversation's persistent shell (its variables, folder and
// background jobs) so the next bash command starts in a fresh one. It waits for a running command
// of the conversation to finish first, since that command holds the session slot.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "agent-core/src/tools/session_slot.h"

namespace lumadrift::agent {

class KillShellTool {
 public:
  explicit KillShellTool(std::shared_ptr<SessionSlot> session) : session_(std::move(session)) {}

  static constexpr std::string_view kName = "kill_shell";
  static std::string description();
  static nlohmann::json parameters();
  // Accepts any object, an empty array or null. Throws Error with the reader's text otherwise.
  static void read_args(std::string_view json);

  // "Bash session terminated." or "No active bash session.".
  std::string call() const;

 private:
  std::shared_ptr<SessionSlot> session_;
};

}  // namespace lumadrift::agent
