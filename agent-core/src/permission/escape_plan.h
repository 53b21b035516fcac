#pragma once
// What a sandboxed shell command needs beyond the sandbox: the extra writable roots and network
// switch to grant for one execution, the targets no bounded root can cover, and the network
// destination it would reach while the sandbox's network is off.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent-core/src/permission/types.h"
#include "agent-core/src/sandbox/execution_delta.h"

namespace lumadrift::agent::judgment {

struct EscapePlan {
  std::vector<std::filesystem::path> unbounded;
  std::optional<ExecutionDelta> delta;  // never marked outside the sandbox
  std::optional<std::string> network;   // the egress description
  bool operator==(const EscapePlan&) const = default;
};

// The plan of a shell call's arguments in the context; empty when "command" is not text or the
// context is not sandboxed. `egress` is the description of the network destination the command
// reaches, when it reaches one.
EscapePlan escape_delta(const nlohmann::json& arguments, const permission::GateContext& context,
                        const std::optional<std::string>& egress);

}  // namespace lumadrift::agent::judgment
