// The automatic reviewer's part of the gate's decision. Until the reviewer exists every hook here
// answers "no judge", and the gate asks the user instead; a turn only has a judge session when the
// reviewer is built.

#include "app/src/llm/permission_gate.h"

namespace lumadrift::app {

std::optional<GateOutcome> PermissionGate::take_allow_override(const std::optional<std::string>&, std::string_view,
                                                               const nlohmann::json&) {
  return std::nullopt;
}

std::optional<GateOutcome> PermissionGate::judged(const std::optional<std::string>&, std::string_view,
                                                  const nlohmann::json&, const agent::permission::JudgmentRequest&,
                                                  const runtime::CancellationToken*) {
  return std::nullopt;
}

void PermissionGate::push_turn_input(std::string_view, const nlohmann::json&) {}

std::optional<agent::EscalationOutcome> PermissionGate::report_jail_denial(const agent::EscalationRequest&) {
  return std::nullopt;
}

void PermissionGate::prefetch_reviews(const std::vector<std::pair<std::string, nlohmann::json>>&) {}

}  // namespace lumadrift::app
