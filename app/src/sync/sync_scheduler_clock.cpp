/*
 * Implements the scheduler's clock on real time, turning each absolute instant into a remaining
 * duration for the runtime's waits. It keeps no state of its own.
 */
#include "app/src/sync/sync_scheduler_clock.h"

#include <algorithm>

#include "app/src/sync/sync_scheduler.h"
#include "platform/runtime/timers.h"

namespace lumadrift::app {

namespace {

class SteadySchedulerClock final : public SchedulerClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }

  void sleep_until(TimePoint until) override {
    const auto left = until - now();
    if (left > left.zero()) runtime::sleep(left);
  }

  TriggerWait next_trigger(runtime::Receiver<SyncTrigger>& triggers, TimePoint until) override {
    const auto before = now();
    // An instant already reached polls without blocking and never reports the channel as closed; a
    // later call with a future instant finds that out.
    if (until <= before) return {triggers.try_recv(), false};
    auto trigger = triggers.recv_for(until - before);
    // Nothing before the time asked for means the channel has ended.
    const bool closed = !trigger && now() < until;
    return {trigger, closed};
  }

  bool wait_until(TimePoint until, const Wait& wait) override {
    // One real wait is enough here, with no wake token. A limit already passed becomes zero, never
    // negative.
    return wait(std::max<std::chrono::nanoseconds>(until - now(), std::chrono::nanoseconds::zero()), nullptr);
  }
};

}  // namespace

std::shared_ptr<SchedulerClock> steady_scheduler_clock() { return std::make_shared<SteadySchedulerClock>(); }

}  // namespace lumadrift::app
