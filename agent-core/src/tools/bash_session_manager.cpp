#include "agent-core/src/tools/bash_session_manager.h"

#include <vector>

#include "platform/log/logger.h"

namespace lumadrift::agent {

BashSessionManager::Entry& BashSessionManager::find_or_create(const std::string& conversation_id) {
  auto it = sessions_.find(conversation_id);
  if (it != sessions_.end()) return it->second;
  Entry entry;
  entry.last_used = clock_();
  return sessions_.emplace(conversation_id, std::move(entry)).first->second;
}

SessionHandles BashSessionManager::get_or_create(const std::string& conversation_id) {
  std::lock_guard lock(mutex_);
  Entry& entry = find_or_create(conversation_id);
  entry.last_used = clock_();
  return {entry.session, entry.abort};
}

SharedFlag BashSessionManager::network_flag(const std::string& conversation_id) {
  std::lock_guard lock(mutex_);
  return find_or_create(conversation_id).network;
}

SharedFlag BashSessionManager::cwd_drift_flag(const std::string& conversation_id) {
  std::lock_guard lock(mutex_);
  return find_or_create(conversation_id).cwd_drift;
}

std::shared_ptr<SessionSlot> BashSessionManager::session_slot(const std::string& conversation_id) {
  std::lock_guard lock(mutex_);
  return find_or_create(conversation_id).session;
}

void BashSessionManager::reset_network(const std::string& conversation_id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(conversation_id);
  if (it != sessions_.end()) it->second.network->store(false);
}

bool BashSessionManager::abort_running(const std::string& conversation_id) {
  std::shared_ptr<AbortSignal> abort;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(conversation_id);
    if (it == sessions_.end()) return false;
    abort = it->second.abort;
  }
  LD_LOG_INFO("🛑 [bash] Aborting running command for conversation {}", conversation_id);
  abort->notify_waiters();
  return true;
}

void BashSessionManager::kill_all_sync(const Notice& notice) {
  std::unordered_map<std::string, Entry> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(sessions_);
  }
  for (auto& [conversation_id, entry] : taken) {
    if (auto guard = entry.session->try_lock()) {
      BashSession* session = guard->get();
      if (!session) continue;
      if (session->shell().is_alive()) session->shell().start_kill();
    } else {
      // Busy with a command: its holder cannot be waited for here, but its processes can end now.
      entry.session->kill_group_now();
    }
    if (notice) notice("killed", conversation_id);
  }
}

void BashSessionManager::sweep_idle(std::chrono::steady_clock::duration idle_limit, const Notice& notice) {
  const auto now = clock_();
  std::vector<std::pair<std::string, std::shared_ptr<SessionSlot>>> swept;
  {
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      auto idle = now - it->second.last_used;
      if (idle > idle_limit) {
        swept.emplace_back(it->first, it->second.session);
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [conversation_id, slot] : swept) {
    auto guard = slot->lock();
    std::optional<BashSession> session = guard.take();
    if (!session) continue;
    session->kill();
    if (notice) notice("swept", conversation_id);
  }
}

void BashSessionManager::shutdown(const std::string& conversation_id, std::chrono::milliseconds grace) {
  std::optional<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(conversation_id);
    if (it == sessions_.end()) return;
    entry = std::move(it->second);
    sessions_.erase(it);
  }
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    entry->abort->notify_waiters();
    if (auto guard = entry->session->try_lock_for(std::chrono::milliseconds(100))) {
      if (auto session = guard->take()) session->kill();
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  LD_LOG_WARN("🖥️ [bash] Session for conversation {} still busy after {}; it dies with its last handle",
              conversation_id, log::format_duration(std::chrono::nanoseconds(grace).count()));
  entry->session->kill_group_now();
}

size_t BashSessionManager::session_count() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace lumadrift::agent
