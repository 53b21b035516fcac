#include "platform/runtime/timers.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumadrift::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Timers, SleepRunsToItsEndUnlessCancelled) {
  CancellationToken token;
  EXPECT_TRUE(sleep(1ms, token));
  EXPECT_TRUE(sleep(1ms));

  std::jthread canceller([token] { token.cancel(); });
  // Without the wake-up this would hang for an hour.
  EXPECT_FALSE(sleep(1h, token));
  EXPECT_FALSE(sleep(0ns, token));
}

TEST(Timers, IntervalTicksAtOnceThenEveryPeriodAndStopsOnCancel) {
  CancellationToken token;
  Interval fast(1ms);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fast.tick(token));

  Interval slow(1h);
  EXPECT_TRUE(slow.tick(token));  // the first tick comes at once
  std::jthread canceller([token] { token.cancel(); });
  EXPECT_FALSE(slow.tick(token));  // the second would be an hour away
  EXPECT_FALSE(fast.tick(token));
}

TEST(Timers, IntervalRefusesANonPositivePeriod) {
  EXPECT_THROW(Interval(0ns), Error);
  EXPECT_THROW(Interval(-1s), Error);
}

}  // namespace
}  // namespace lumadrift::runtime
