/*
 * Simulated time shared by a scheduler and the test driving it, with one mutex over the time, the
 * wait state and the count of untaken triggers. A wait whose time has not come parks with a fresh
 * wake token and blocks outside the mutex; advance moves the time and cancels that token, and the
 * wait compares again.
 */
#include "app/src/sync/testing/manual_scheduler_clock.h"

#include <stdexcept>

#include "platform/base/testing/eventually.h"

namespace lumadrift::app::testing {

SchedulerClock::TimePoint ManualSchedulerClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

// Needs mutex_ held. wake_ keeps just the newest token, so one wait at a time can be woken.
runtime::CancellationToken ManualSchedulerClock::park(TimePoint until, bool idle) {
  runtime::CancellationToken wake;
  wake_ = wake;
  if (idle) idle_until_ = until;
  changed_.notify_all();
  return wake;
}

void ManualSchedulerClock::sleep_until(TimePoint until) {
  for (;;) {
    runtime::CancellationToken wake;
    {
      std::lock_guard lock(mutex_);
      if (now_ >= until) return;
      wake = park(until, true);
      sleeping_ = true;
    }
    wake.wait();
  }
}

TriggerWait ManualSchedulerClock::next_trigger(runtime::Receiver<SyncTrigger>& triggers, TimePoint until) {
  for (;;) {
    runtime::CancellationToken wake;
    {
      std::lock_guard lock(mutex_);
      if (now_ >= until) {
        auto trigger = triggers.try_recv();
        if (trigger) --untaken_;
        return {trigger, false};
      }
      wake = park(until, true);
    }
    auto trigger = triggers.recv(&wake);
    // Until this lock is taken untaken_ still counts the trigger, so await_idle cannot return on
    // the old deadline.
    std::lock_guard lock(mutex_);
    if (trigger) {
      --untaken_;
      idle_until_.reset();
      return {trigger, false};
    }
    // Neither a trigger nor a cancelled token: the senders are gone, which the second field
    // reports.
    if (!wake.is_cancelled()) return {std::nullopt, true};
    // The clock moved: look at the time again.
  }
}

bool ManualSchedulerClock::wait_until(TimePoint until, const Wait& wait) {
  for (;;) {
    runtime::CancellationToken wake;
    {
      std::lock_guard lock(mutex_);
      if (now_ >= until) break;
      wake = park(until, false);
    }
    // No real limit: only the test's move of the clock ends this wait early.
    if (wait(std::chrono::hours(24 * 365), &wake)) return true;
  }
  // Time is up: one last try without blocking, so a condition that already holds still succeeds.
  return wait(std::chrono::nanoseconds::zero(), nullptr);
}

void ManualSchedulerClock::stopped() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

void ManualSchedulerClock::send(const SyncTriggers& triggers, SyncTrigger trigger) {
  std::lock_guard lock(mutex_);
  ++untaken_;
  triggers.send(trigger);
}

void ManualSchedulerClock::advance(std::chrono::nanoseconds step, const SyncTriggers* triggers,
                                   const std::vector<SyncTrigger>& sent) {
  std::lock_guard lock(mutex_);
  for (const auto trigger : sent) {
    ++untaken_;
    triggers->send(trigger);
  }
  now_ += std::chrono::duration_cast<TimePoint::duration>(step);
  // Forgets the old wait: if parked until 5 s, a move of 5 s makes await_idle hold out for the
  // next deadline.
  idle_until_.reset();
  sleeping_ = false;
  if (wake_) wake_->cancel();
}

SchedulerClock::TimePoint ManualSchedulerClock::await_idle() {
  std::unique_lock lock(mutex_);
  const bool idle = changed_.wait_for(lock, test_support::kSafetyNet,
                                      [&] { return stopped_ || (idle_until_ && (sleeping_ || untaken_ == 0)); });
  if (!idle) throw std::runtime_error("the sync scheduler never came back to waiting");
  return idle_until_.value_or(now_);
}

void ManualSchedulerClock::await_stopped() {
  std::unique_lock lock(mutex_);
  // stopped_ is never cleared, so a scheduler that ended before this call is noticed at once.
  if (!changed_.wait_for(lock, test_support::kSafetyNet, [&] { return stopped_; })) {
    throw std::runtime_error("the sync scheduler never ended");
  }
}

}  // namespace lumadrift::app::testing
