/*
 * Keeps the listeners by event name and a queue of deliveries already turned into JSON text, all
 * under one mutex. emit and push serialise and append, and take_batch joins texts from the front,
 * so the thread that drains does no serialising.
 */
#include "platform/shell/bridge/event_bus.h"

#include <nlohmann/json.hpp>

namespace lumadrift::shell {

uint64_t EventBus::listen(std::string event, int64_t handler) {
  std::lock_guard lock(mutex_);
  uint64_t id = next_id_++;
  listeners_[std::move(event)].push_back({id, handler});
  return id;
}

void EventBus::unlisten(std::string_view event, uint64_t event_id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  std::erase_if(it->second, [&](const Listener& l) { return l.id == event_id; });
  if (it->second.empty()) listeners_.erase(it);
}

void EventBus::clear() {
  std::lock_guard lock(mutex_);
  // next_id_ keeps counting, so a late unlisten with an id from before the clear cannot remove a
  // newer listener.
  listeners_.clear();
  queue_.clear();
}

bool EventBus::emit(std::string_view event, const nlohmann::json& payload) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return false;
  bool was_empty = queue_.empty();
  for (const Listener& l : it->second) {
    nlohmann::json pair =
        nlohmann::json::array({l.handler, {{"event", std::string(event)}, {"id", l.id}, {"payload", payload}}});
    // Lone surrogates or invalid UTF-8 in a payload must not break the whole batch.
    queue_.push_back(pair.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  // With two listeners and an empty queue, two entries are added but true is returned once, so one
  // drain is scheduled.
  return was_empty && !queue_.empty();
}

bool EventBus::push(int64_t callback, const nlohmann::json& message) {
  std::lock_guard lock(mutex_);
  bool was_empty = queue_.empty();
  queue_.push_back(
      nlohmann::json::array({callback, message}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return was_empty;
}

std::optional<std::string> EventBus::take_batch(size_t max_entries, size_t max_bytes) {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  std::string batch = "[";
  for (size_t n = 0; n < max_entries && !queue_.empty(); ++n) {
    // The 2 is for the comma and the closing bracket. With max_bytes 10 and entries of 5 bytes,
    // the second would make 6 + 5 + 2 = 13, so it stays queued.
    if (n && batch.size() + queue_.front().size() + 2 > max_bytes) break;
    if (n) batch += ',';
    batch += queue_.front();
    queue_.pop_front();
  }
  batch += ']';
  return batch;
}

bool EventBus::empty() const {
  std::lock_guard lock(mutex_);
  return queue_.empty();
}

}  // namespace lumadrift::shell
