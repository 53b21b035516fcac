#pragma once
// Timers: sleeps and a fixed-period interval that wake early on cancellation, and a time limit on
// waiting for a task.

#include <chrono>
#include <optional>

#include "platform/runtime/cancellation.h"
#include "platform/runtime/runtime.h"

namespace lumadrift::runtime {

// Sleeps for `duration`; returns false at once when `token` is (or becomes) cancelled, else true.
bool sleep(std::chrono::nanoseconds duration, const CancellationToken& token);
// Sleeps for `duration`; always true.
bool sleep(std::chrono::nanoseconds duration);

// Ticks every `period`, measured from the first tick, which comes at once. A tick that is late
// (the caller was busy past the next deadline) fires at once and the schedule restarts from it, so
// missed ticks are skipped rather than delivered in a burst.
class Interval {
 public:
  // Throws lumadrift::Error for a period that is not positive.
  explicit Interval(std::chrono::nanoseconds period);

  // Waits for the next tick: true when it came, false when `token` was cancelled first.
  bool tick(const CancellationToken& token);

 private:
  std::chrono::nanoseconds period_;
  std::optional<std::chrono::steady_clock::time_point> next_;
};

// Waits for `task` at most `limit`, or until `token` (when given) is cancelled: its result, or
// nullopt (false for a void task) when it did not finish in time. The task keeps running either way
// and `task` still refers to it. A finished task's exception is rethrown.
template <class T, class Rep, class Period>
typename JoinHandle<T>::WaitResult timeout(std::chrono::duration<Rep, Period> limit, JoinHandle<T>& task,
                                           const CancellationToken* token = nullptr) {
  return task.join_for(limit, token);
}

}  // namespace lumadrift::runtime
