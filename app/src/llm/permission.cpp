#include "app/src/llm/permission.h"

namespace lumadrift::app {

size_t ApprovalRegistry::cancel_conversation(const std::string& conversation_id) {
  std::lock_guard lock(mutex_);
  return std::erase_if(pending_, [&](const auto& entry) { return entry.second == conversation_id; });
}

size_t ApprovalRegistry::pending_count() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace lumadrift::app
