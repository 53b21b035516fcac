#pragma once
// Events from the core to the page. Any thread emits; every listener of the event gets one entry
// in a single queue, so the page sees events in emit order. The main thread drains the queue in
// batches (one script evaluation per batch). No GTK here: the shell schedules the drain.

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

// When the page gets its next batch. Every evaluation is a task of the page's main thread, so a
// fast stream of events (a model's chunks, a thousand a second) must not become a thousand
// evaluations: one evaluation at a time (the next waits until the page has run the last one, so
// events that arrive meanwhile go together), and at most one per frame while events keep coming.
// An event after a quiet spell goes at once. Main thread only; times in microseconds.
class DeliveryPacer {
 public:
  static constexpr int64_t kFrameUs = 16'000;
  static constexpr int64_t kWaitForPage = -1;

  // 0: deliver now; kWaitForPage: a delivery is still running (its end delivers the rest);
  // otherwise the microseconds to wait for the next frame's turn.
  int64_t wait_us(int64_t now_us) const {
    if (in_flight_) return kWaitForPage;
    int64_t next = last_start_us_ + kFrameUs;
    return started_ && now_us < next ? next - now_us : 0;
  }
  // A delivery starts; the returned ticket ends it.
  uint64_t start(int64_t now_us) {
    in_flight_ = true;
    started_ = true;
    last_start_us_ = now_us;
    return generation_;
  }
  // The page has run the delivery of `ticket` (or failed to). Returns false for a delivery to a page
  // that is gone since (the new page's deliveries are not held up by it).
  bool finish(uint64_t ticket) {
    if (ticket != generation_) return false;
    in_flight_ = false;
    return true;
  }
  // A new page: nothing of the old one is in flight any more.
  void reset() {
    ++generation_;
    in_flight_ = false;
    started_ = false;
  }

 private:
  bool in_flight_ = false;
  bool started_ = false;
  int64_t last_start_us_ = 0;
  uint64_t generation_ = 0;
};

}  // namespace lumadrift::shell
