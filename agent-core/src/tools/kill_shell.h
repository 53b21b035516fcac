#pragma once
// The tool "kill_shell": throws away the conversation's persistent shell (its variables, folder and
// background jobs) so the next bash command starts in a fresh one. It waits for a running command
// of the conversation to finish first, since that command holds the session slot.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "agent-core/src/tools/agent_tool.h"
#include "agent-core/src/tools/session_slot.h"

namespace lumadrift::agent {

// No fields: any object, an empty array or null is accepted.
struct KillShellArgs {
  static const tools::ArgSchema& schema();
  // No field names a call: prompts and logs name the tool, whatever fields the call carries.
  static constexpr tools::PermissionFacts kPermission{
      .tier = tools::PermissionTier::Exec, .grant = true, .stops_shell = true, .review_nothing = true};
};

class KillShellTool : public tools::AgentTool<KillShellArgs> {
 public:
  explicit KillShellTool(std::shared_ptr<SessionSlot> session) : session_(std::move(session)) {}

  static constexpr std::string_view kName = "kill_shell";
  std::string name() const override { return std::string(kName); }
  std::string description() const override;

  // "Bash session terminated." or "No active bash session.".
  std::string kill() const;

 protected:
  std::string run(KillShellArgs, const runtime::CancellationToken&) override { return kill(); }

 private:
  std::shared_ptr<SessionSlot> session_;
};

}  // namespace lumadrift::agent
