/*
 * Sleeps on the steady clock, and a ticker that carries its next deadline from one call to the
 * next.
 */
#include "platform/runtime/timers.h"

#include <thread>

#include "platform/base/error.h"

namespace lumadrift::runtime {

bool sleep(std::chrono::nanoseconds duration, const CancellationToken& token) { return !token.wait_for(duration); }

bool sleep(std::chrono::nanoseconds duration) {
  std::this_thread::sleep_until(detail::deadline_after(duration));
  return true;
}

Interval::Interval(std::chrono::nanoseconds period) : period_(period) {
  if (period <= std::chrono::nanoseconds::zero()) throw Error("an interval needs a positive period");
}

bool Interval::tick(const CancellationToken& token) {
  using Clock = std::chrono::steady_clock;
  if (token.is_cancelled()) return false;
  const auto now = Clock::now();
  if (!next_) {
    next_ = now + period_;
    return true;
  }
  if (now < *next_ && token.wait_for(*next_ - now)) return false;
  const auto fired = Clock::now();
  *next_ += period_;
  // With a 10 ms period and a deadline of 20, firing at 23 keeps the next at 30; firing at 35
  // finds 30 already past and moves it to 45.
  if (*next_ <= fired) next_ = fired + period_;  // late: skip what was missed
  return true;
}

}  // namespace lumadrift::runtime
