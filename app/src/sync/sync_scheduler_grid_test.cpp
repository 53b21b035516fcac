// The scheduler's timers keep to their grid: a pass that runs long does not push every later
// periodic pass back by its own length.

#include <chrono>

#include <gtest/gtest.h>

#include "app/src/sync/sync_scheduler.h"

namespace lumadrift::app {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

TEST(SchedulerGrid, TheNextTickStaysOnTheGridFromTheStart) {
  const Clock::time_point start{};
  const seconds period(300);
  const struct {
    seconds due, now, next;
  } cases[] = {
      {seconds(300), seconds(340), seconds(600)},    // the pass that fell due took 40 s
      {seconds(300), seconds(300), seconds(600)},    // handled right on time
      {seconds(300), seconds(1250), seconds(1500)},  // several ticks missed: skipped, still on the grid
      {seconds(600), seconds(340), seconds(600)},    // not due yet
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_on_grid(start + c.due, period, start + c.now), start + c.next)
        << "due " << c.due.count() << " now " << c.now.count();
  }
  // Thirty passes of 40 s each: the thirtieth is still due at its own tick, not 20 minutes late.
  Clock::time_point due = start + period;
  for (int i = 0; i < 30; ++i) due = next_on_grid(due, period, due + seconds(40));
  EXPECT_EQ(due, start + period * 31);
}

}  // namespace
}  // namespace lumadrift::app
