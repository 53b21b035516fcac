#pragma once
// Events from the core to the page. Any thread emits; every listener of the event gets one entry
// in a single queue, so the page sees events in emit order. The main thread drains the queue in
// batches (one script evaluation per batch). No GTK here: the shell schedules the drain.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lumadrift::shell {

class EventBus {
 public:
  // Registers the page callback `handler` for `event`; returns the listener id ("eventId").
  uint64_t listen(std::string event, int64_t handler);
  // Removes the listener; unknown ids are ignored.
  void unlisten(std::string_view event, uint64_t event_id);
  // Forgets every listener and queued delivery (the page that registered them is gone).
  void clear();

  // Queues one delivery per current listener. Returns true when the queue was empty before, i.e.
  // the caller must schedule a drain.
  bool emit(std::string_view event, const nlohmann::json& payload);
  // Queues one message for one page callback; same return as emit.
  bool push(int64_t callback, const nlohmann::json& message);

  // The next batch as the argument text of the page's `__deliver`: a JSON array of
  // [callbackId, {event, id, payload}] pairs, at most `max_entries` of them; nullopt when empty.
  std::optional<std::string> take_batch(size_t max_entries = 256);
  bool empty() const;

 private:
  struct Listener {
    uint64_t id;
    int64_t handler;
  };
  mutable std::mutex mutex_;
  uint64_t next_id_ = 1;
  std::map<std::string, std::vector<Listener>, std::less<>> listeners_;
  std::deque<std::string> queue_;  // serialised pairs
};

}  // namespace lumadrift::shell
