#pragma once
// A scheduler clock that only the test moves. The scheduler's waits on it block until the test
// moves the clock past them (or, for a trigger wait, a trigger comes), and the test can wait until
// the scheduler has handled everything it was given and waits again: each step of a test is then
// a fixed point, whatever the machine's speed.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "app/src/sync/sync_scheduler.h"
#include "app/src/sync/sync_scheduler_clock.h"

namespace lumadrift::app::testing {

class ManualSchedulerClock final : public SchedulerClock {
 public:
  // The clock starts here (far from the steady clock's epoch, so arithmetic before it stays valid).
  static TimePoint origin() { return TimePoint{} + std::chrono::hours(24); }

  // The scheduler's side.
  TimePoint now() override;
  void sleep_until(TimePoint until) override;
  TriggerWait next_trigger(runtime::Receiver<SyncTrigger>& triggers, TimePoint until) override;
  bool wait_until(TimePoint until, const Wait& wait) override;
  void stopped() override;

  // The test's side. Sends through `triggers`; the scheduler is not idle again until it took them.
  void send(const SyncTriggers& triggers, SyncTrigger trigger);
  // Moves the clock on by `step`; `sent` goes through `triggers` in the same instant, so the
  // scheduler finds them queued when it wakes for what fell due.
  void advance(std::chrono::nanoseconds step, const SyncTriggers* triggers = nullptr,
               const std::vector<SyncTrigger>& sent = {});
  // Waits until the scheduler waits for a time with nothing sent left to take (or has ended) and
  // returns the instant it waits for. Throws after test_support::kSafetyNet of real time.
  TimePoint await_idle();
  // Waits until the scheduler task has ended. Throws after the safety net.
  void await_stopped();

 private:
  // Registers a waiter until `until` (under the lock): the token that a move of the clock cancels.
  runtime::CancellationToken park(TimePoint until, bool idle);

  std::mutex mutex_;
  std::condition_variable changed_;
  TimePoint now_ = origin();
  std::optional<runtime::CancellationToken> wake_;
  std::optional<TimePoint> idle_until_;  // while the scheduler waits with nothing else to do
  bool sleeping_ = false;                // that wait takes no trigger (the start-up delay)
  int untaken_ = 0;                      // triggers sent through this clock and not yet taken
  bool stopped_ = false;
};

}  // namespace lumadrift::app::testing
