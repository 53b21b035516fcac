#pragma once
// Events from the core to the page. Any thread emits; every listener of the event gets one entry
// in a single queue, so the page sees events in emit order. The main thread drains the queue in
// batches (one delivery to the page per batch). No GTK here: the shell schedules the drain.

#include <cstddef>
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
  // [callbackId, {event, id, payload}] pairs, at most `max_entries` of them and no more entries
  // than fit in `max_bytes` (but always the first); nullopt when empty.
  std::optional<std::string> take_batch(size_t max_entries = 256, size_t max_bytes = SIZE_MAX);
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

// When the page gets its next batch. Every delivery is a task of the page's main thread, and
// deliveries sent while the page is busy (drawing a frame, running a long script) would wait
// there and then run one by one: a fast stream of events (a model's chunks, a thousand a second)
// became hundreds of tasks a second. So one delivery at a time: the next starts when the page
// has run the last one, and the events that arrived meanwhile go together. An event that finds
// no delivery running goes at once (a chunk reaches the page without waiting for a frame).
// Main thread only.
class DeliveryPacer {
 public:
  bool may_start() const { return !in_flight_; }
  // A delivery starts; the returned ticket ends it.
  uint64_t start() {
    in_flight_ = true;
    return generation_;
  }
  // The page has run the delivery of `ticket` (or failed to). Returns false for a delivery to a page
  // that is gone since (the new page's deliveries are not held up by it).
  // Whether `ticket` is of the page shown now.
  bool current(uint64_t ticket) const { return ticket == generation_; }
  bool finish(uint64_t ticket) {
    if (ticket != generation_) return false;
    in_flight_ = false;
    return true;
  }
  // A new page: nothing of the old one is in flight any more.
  void reset() {
    ++generation_;
    in_flight_ = false;
  }

 private:
  bool in_flight_ = false;
  uint64_t generation_ = 0;
};

}  // namespace lumadrift::shell
