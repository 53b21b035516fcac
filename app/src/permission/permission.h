#pragma once
// The permission gate's shared objects as the wiring holds them: the pending tool approvals, the
// grants a conversation collected in this session, and the per-turn gate and its hook.

#include "agent-core/src/permission/session_grants.h"
#include "app/src/permission/approval_registry.h"
#include "app/src/permission/permission_gate.h"
#include "app/src/permission/permission_hook.h"

namespace lumadrift::app {

// The grants one conversation has collected in this session ("allow for this session").
using SessionGrants = agent::permission::SessionGrants;

}  // namespace lumadrift::app
