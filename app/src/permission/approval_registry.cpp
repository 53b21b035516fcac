/*
 * Pairs each waiting approval with a one-shot channel: register_request stores the sending end
 * under a new id and gives the receiving end to the caller. An entry leaves the table through
 * answer or cancel_conversation, whichever takes the mutex first, so a request is answered at most
 * once.
 */
#include "app/src/permission/approval_registry.h"

#include "platform/base/uuid.h"

namespace lumadrift::app {
namespace {

// Both conversions read this table, so a new decision needs a single row here to work in both
// directions.
constexpr std::pair<std::string_view, ApprovalDecision> kDecisions[] = {
    {"allow-once", ApprovalDecision::AllowOnce},
    {"allow-session", ApprovalDecision::AllowSession},
    {"deny", ApprovalDecision::Deny},
    {"retry-unsandboxed", ApprovalDecision::RetryUnsandboxed},
    {"allow-network-session", ApprovalDecision::AllowNetworkSession},
};

}  // namespace

std::optional<ApprovalDecision> parse_approval_decision(std::string_view text) {
  for (const auto& [name, decision] : kDecisions) {
    if (name == text) return decision;
  }
  return std::nullopt;
}

std::string_view approval_decision_text(ApprovalDecision decision) {
  for (const auto& [name, value] : kDecisions) {
    if (value == decision) return name;
  }
  // Reached for a value with no row in the table; the fallback text grants nothing.
  return "deny";
}

std::pair<std::string, runtime::OneshotReceiver<ApprovalAnswer>> ApprovalRegistry::register_request(
    const std::string& conversation_id) {
  auto [sender, receiver] = runtime::oneshot<ApprovalAnswer>();
  std::string id = uuid_v7();
  {
    std::lock_guard lock(mutex_);
    // The id is copied into the map, which leaves the local one free to be moved out below. The
    // entry exists before the caller learns the id, so an early answer still finds it.
    pending_.insert_or_assign(id, Pending{conversation_id, std::move(sender)});
  }
  return {std::move(id), std::move(receiver)};
}

bool ApprovalRegistry::answer(const std::string& request_id, bool remember, ApprovalDecision decision) {
  runtime::OneshotSender<ApprovalAnswer> sender;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(request_id);
    if (it == pending_.end()) return false;
    // Taken out under the lock and used after it, so waking the waiter does not hold up other
    // callers.
    sender = std::move(it->second.sender);
    pending_.erase(it);
  }
  return sender.send(ApprovalAnswer{remember, decision});
}

std::vector<std::string> ApprovalRegistry::cancel_conversation(const std::string& conversation_id) {
  std::vector<std::string> closed;
  std::vector<runtime::OneshotSender<ApprovalAnswer>> dropped;  // closed outside the lock
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, pending] : pending_) {
      if (pending.conversation_id == conversation_id) closed.push_back(id);
    }
    // A second pass, because erasing inside the loop over pending_ would invalidate its iterator.
    for (const auto& id : closed) {
      auto it = pending_.find(id);
      dropped.push_back(std::move(it->second.sender));
      pending_.erase(it);
    }
  }
  return closed;
}

size_t ApprovalRegistry::pending_count() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace lumadrift::app
