#pragma once
// Helpers shared by the runtime's blocking waits: deadlines that never overflow, and a way to make a
// condition-variable wait also wake on a cancellation token.

#include <chrono>
#include <memory>
#include <mutex>

#include "platform/runtime/cancellation.h"

namespace lumadrift::runtime::detail {

// now + timeout on the steady clock, saturating instead of overflowing, so that a caller may pass
// duration::max() for "no limit". A negative timeout means "now".
template <class Rep, class Period>
std::chrono::steady_clock::time_point deadline_after(std::chrono::duration<Rep, Period> timeout) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  if (timeout <= timeout.zero()) return now;
  // About a century: far enough to mean "never", small enough to add to any steady-clock reading.
  constexpr auto kLongest = std::chrono::hours(24 * 365 * 100);
  if (std::chrono::duration<double>(timeout) >= kLongest) {
    return now + kLongest;
  }
  return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

// Registers on `token` (when given) a callback that wakes every waiter of `state->cv`. The state must
// have `mutex` and `cv` members. Waiters must check the token inside their wait predicate. Taking the
// mutex before notifying closes the gap between a waiter's predicate check and its sleep.
template <class State>
[[nodiscard]] CancellationToken::Registration wake_on_cancel(const CancellationToken* token,
                                                             const std::shared_ptr<State>& state) {
  if (token == nullptr) return {};
  return token->on_cancel([weak = std::weak_ptr<State>(state)] {
    if (auto s = weak.lock()) {
      { std::lock_guard lock(s->mutex); }
      s->cv.notify_all();
    }
  });
}

}  // namespace lumadrift::runtime::detail
