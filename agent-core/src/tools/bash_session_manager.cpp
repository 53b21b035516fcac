#include "agent-core/src/tools/bash_session_manager.h"

#include <vector>

namespace lumadrift::agent {

void BashSessionManager::kill_all_sync(const Notice& notice) {
  std::unordered_map<std::string, Session> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(sessions_);
  }
  if (notice) {
    for (const auto& [conversation_id, session] : taken) notice("killed", conversation_id);
  }
}

void BashSessionManager::sweep_idle(std::chrono::steady_clock::duration idle_limit, const Notice& notice) {
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::string> swept;
  {
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      auto idle = now - it->second.last_used;
      if (idle < std::chrono::steady_clock::duration::zero()) idle = std::chrono::steady_clock::duration::zero();
      if (idle > idle_limit) {
        swept.push_back(it->first);
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (notice) {
    for (const auto& conversation_id : swept) notice("swept", conversation_id);
  }
}

bool BashSessionManager::abort_running(const std::string&) { return false; }

size_t BashSessionManager::session_count() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace lumadrift::agent
