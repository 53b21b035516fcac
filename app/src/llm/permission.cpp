/*
 * Closes a conversation's pending approvals and counts those still open, both under the registry's
 * mutex.
 */
#include "app/src/llm/permission.h"

namespace lumadrift::app {

std::vector<std::string> ApprovalRegistry::cancel_conversation(const std::string& conversation_id) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> closed;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second == conversation_id) {
      closed.push_back(it->first);
      // erase returns the following element, so the iterator is advanced only in the other branch.
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  return closed;
}

size_t ApprovalRegistry::pending_count() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace lumadrift::app
