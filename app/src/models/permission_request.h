#pragma once
// The approval request the page shows: the "permission-requested" event's payload. The page's
// contract is generated from these tables, so the core and the page read one set of field names.

#include <optional>
#include <string>

#include "app/src/models/record.h"

namespace lumadrift::app::models {

// The sandbox card's choices: running the blocked command once outside, allowing the network for
// the session, and whether the user approved the command before the sandbox stopped it.
struct SandboxEscalationCard {
  bool retry_option = false;
  bool network_option = false;
  bool approved = false;
};
const RecordSchema& record_schema(const SandboxEscalationCard*);

struct PermissionRequestEvent {
  std::string conversation_id;
  std::string request_id;
  std::string tool_name;
  std::string subject;
  std::string tier;
  std::optional<RawJson> warning;
  std::optional<RawJson> grant;
  std::optional<RawJson> remember;
  std::optional<SandboxEscalationCard> escalation;
  std::optional<RawJson> escape;
};
const RecordSchema& record_schema(const PermissionRequestEvent*);

}  // namespace lumadrift::app::models
