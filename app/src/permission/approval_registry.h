#pragma once
// The one process-wide table of tool approvals that wait for the user. A prompt or a sandbox card
// registers an entry and waits on its receiver; `resolve_permission` answers it; the end of a
// conversation's generation closes what is left of that conversation.
//
// Thread rules: any thread. One plain mutex, held only for a single map operation (and, in
// `answer`, the non-blocking hand-over to the waiting side), never across a wait.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/runtime/channel.h"

namespace lumadrift::app {

enum class ApprovalDecision { AllowOnce, AllowSession, Deny, RetryUnsandboxed, AllowNetworkSession };

// "allow-once", "allow-session", "deny", "retry-unsandboxed", "allow-network-session"; exact match.
std::optional<ApprovalDecision> parse_approval_decision(std::string_view text);
std::string_view approval_decision_text(ApprovalDecision decision);

struct ApprovalAnswer {
  bool remember = false;
  ApprovalDecision decision = ApprovalDecision::Deny;
};

class ApprovalRegistry {
 public:
  ApprovalRegistry() = default;
  ApprovalRegistry(const ApprovalRegistry&) = delete;
  ApprovalRegistry& operator=(const ApprovalRegistry&) = delete;

  // A fresh request id (UUID v7 text) and the receiver its answer arrives on.
  std::pair<std::string, runtime::OneshotReceiver<ApprovalAnswer>> register_request(const std::string& conversation_id);
  // Removes the entry and delivers the answer; false when no entry had that id or its waiter is gone.
  bool answer(const std::string& request_id, bool remember, ApprovalDecision decision);
  // Removes every entry of the conversation (their waiters see a closed channel); the ids removed.
  std::vector<std::string> cancel_conversation(const std::string& conversation_id);
  size_t pending_count() const;

 private:
  struct Pending {
    std::string conversation_id;
    runtime::OneshotSender<ApprovalAnswer> sender;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Pending> pending_;
};

}  // namespace lumadrift::app
