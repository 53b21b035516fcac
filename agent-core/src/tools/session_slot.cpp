/*
 * Moves a session in and out of the slot under the timed lock a Guard carries, and mirrors its
 * process group under a second mutex. That copy lets kill_group_now reach a busy session without
 * waiting for its holder.
 */
#include "agent-core/src/tools/session_slot.h"

#include <csignal>

namespace lumadrift::agent {

void SessionSlot::Guard::put(BashSession session) {
  // The group is fetched first because the next line moves the session away.
  auto group = session.shell().group();
  slot_->session_.emplace(std::move(session));
  std::lock_guard lock(slot_->group_mutex_);
  slot_->group_ = std::move(group);
}

std::optional<BashSession> SessionSlot::Guard::take() {
  std::optional<BashSession> out = std::move(slot_->session_);
  // Moving from an optional leaves it engaged, so it must be emptied explicitly.
  slot_->session_.reset();
  std::lock_guard lock(slot_->group_mutex_);
  slot_->group_.reset();
  return out;
}

SessionSlot::Guard SessionSlot::lock() { return Guard(*this, std::unique_lock(mutex_)); }

std::optional<SessionSlot::Guard> SessionSlot::try_lock() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return Guard(*this, std::move(lock));
}

std::optional<SessionSlot::Guard> SessionSlot::try_lock_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_, limit);
  if (!lock.owns_lock()) return std::nullopt;
  return Guard(*this, std::move(lock));
}

SessionSlot::Place SessionSlot::place() const {
  std::lock_guard lock(place_mutex_);
  return place_;
}

void SessionSlot::publish_place(Place place) {
  std::lock_guard lock(place_mutex_);
  place_ = std::move(place);
}

void SessionSlot::kill_group_now() {
  std::shared_ptr<ProcessGroup> group;
  {
    std::lock_guard lock(group_mutex_);
    group = group_;
  }
  // The copied pointer keeps the group alive while it is signalled outside the mutex.
  if (group) group->signal(SIGKILL);
}

}  // namespace lumadrift::agent
