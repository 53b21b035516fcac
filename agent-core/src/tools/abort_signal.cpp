/*
 * Keeps callbacks in a map by id, under one mutex that subscribing, unsubscribing and waking
 * share.
 */
#include "agent-core/src/tools/abort_signal.h"

#include <vector>

namespace lumadrift::agent {

AbortSignal::Registration::~Registration() {
  // Id 0 marks an empty or moved-from registration; real ids start at 1.
  if (id_ == 0) return;
  if (auto signal = signal_.lock()) signal->unsubscribe(id_);
}

AbortSignal::Registration AbortSignal::subscribe(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  uint64_t id = next_id_++;
  waiters_.emplace(id, std::move(callback));
  return Registration(weak_from_this(), id);
}

void AbortSignal::unsubscribe(uint64_t id) {
  std::lock_guard lock(mutex_);
  waiters_.erase(id);
}

void AbortSignal::notify_waiters() {
  std::vector<std::function<void()>> now;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, cb] : waiters_) now.push_back(cb);
  }
  // Run with the mutex free, because a callback may subscribe or drop a registration, which locks
  // it.
  for (auto& cb : now) cb();
}

size_t AbortSignal::waiter_count() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace lumadrift::agent
