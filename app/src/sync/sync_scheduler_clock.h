#pragma once
// The sync scheduler's clock: every instant it reads and every wait it makes (the start-up delay,
// the wait for the next trigger or timer, the limit on a Terminal pass) go through it. The program
// uses the steady clock; a test hands in a clock it moves by hand, so the scheduler's timing is
// checked without waiting for it.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/runtime/cancellation.h"
#include "platform/runtime/channel.h"

namespace lumadrift::app {

enum class SyncTrigger;

// What a wait for the next trigger gave: a trigger, nothing by the time asked for, or the end of the
// channel (every sender is gone).
struct TriggerWait {
  std::optional<SyncTrigger> trigger;
  bool closed = false;
};

class SchedulerClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // One bounded wait on something else: it blocks at most `limit` of real time, or until `wake` (when
  // given) is cancelled, and answers whether what it waits for is done.
  using Wait = std::function<bool(std::chrono::nanoseconds limit, const runtime::CancellationToken* wake)>;

  virtual ~SchedulerClock() = default;

  virtual TimePoint now() = 0;
  virtual void sleep_until(TimePoint until) = 0;
  // The next trigger, waiting until `until` at most; once `until` has passed, only one already queued.
  virtual TriggerWait next_trigger(runtime::Receiver<SyncTrigger>& triggers, TimePoint until) = 0;
  // Runs `wait` until it is done or `until` has passed on this clock: whether it was done.
  virtual bool wait_until(TimePoint until, const Wait& wait) = 0;
  // The scheduler task has ended and released what it held.
  virtual void stopped() {}
};

// The program's clock: the steady clock, real waits.
std::shared_ptr<SchedulerClock> steady_scheduler_clock();

}  // namespace lumadrift::app
