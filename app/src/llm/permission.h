#pragma once
// The permission gate's shared objects as the wiring holds them: the pending tool approvals and the
// grants a conversation collected in this session.

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent-core/src/permission/session_grants.h"

namespace lumadrift::app {

// The grants one conversation has collected in this session ("allow for this session").
using SessionGrants = agent::permission::SessionGrants;

// Pending tool approvals keyed by request id; answered by `resolve_permission`, closed per
// conversation when its turn ends.
class ApprovalRegistry {
 public:
  ApprovalRegistry() = default;
  ApprovalRegistry(const ApprovalRegistry&) = delete;
  ApprovalRegistry& operator=(const ApprovalRegistry&) = delete;

  // Closes every pending approval of the conversation; the request ids closed.
  std::vector<std::string> cancel_conversation(const std::string& conversation_id);
  size_t pending_count() const;

 private:
  mutable std::mutex mutex_;
  // request id -> conversation id
  std::unordered_map<std::string, std::string> pending_;
};

}  // namespace lumadrift::app
