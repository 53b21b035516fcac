#include "platform/runtime/idle_trimmer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/runtime/runtime.h"

namespace lumadrift::runtime {
namespace {

using namespace std::chrono_literals;

// Failure guard only: long enough never to fire on a loaded machine.
constexpr auto kGuard = 60s;

TEST(QuietDetector, FiresOnceOnTheFirstQuietTickAfterWork) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> ticks;  // the activity counter seen at each tick, starting from 0
    std::vector<bool> fires;
  };
  const std::vector<Case> cases = {
      {"no work never fires", {0, 0, 0}, {false, false, false}},
      {"work then quiet fires once", {3, 3, 3, 3}, {false, true, false, false}},
      {"never while jobs keep ending", {1, 2, 5, 9, 9}, {false, false, false, false, true}},
      {"each burst fires again", {2, 2, 2, 4, 4, 4}, {false, true, false, false, true, false}},
  };
  for (const auto& c : cases) {
    QuietDetector detector(0);
    std::vector<bool> fired;
    for (auto activity : c.ticks) fired.push_back(detector.tick(activity));
    EXPECT_EQ(fired, c.fires) << c.name;
  }
}

// The callback counts its runs and lets the test wait for one.
struct Runs {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  void hit() {
    std::lock_guard lock(mutex);
    ++count;
    changed.notify_all();
  }
  bool wait_for_count(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kGuard, [&] { return count >= n; });
  }
};

TEST(IdleTrimmer, RunsAfterWorkOfEitherPoolEnds) {
  Runs runs;
  Runtime rt;
  IdleTrimmer trimmer(20ms, [&] { runs.hit(); });

  for (int i = 0; i < 50; ++i) (i % 2 ? rt.spawn([] {}) : rt.spawn_blocking([] {})).join();
  ASSERT_TRUE(runs.wait_for_count(1));
  int after_first = 0;
  {
    std::lock_guard lock(runs.mutex);
    after_first = runs.count;
  }
  // Idle again, it waits for work; one task of the other pool brings the next run.
  rt.spawn_blocking([] {}).join();
  ASSERT_TRUE(runs.wait_for_count(after_first + 1));
  rt.spawn([] {}).join();
  ASSERT_TRUE(runs.wait_for_count(after_first + 2));
}

TEST(IdleTrimmer, StopsWhileWaitingForWorkOrForQuiet) {
  int runs = 0;
  {
    IdleTrimmer asleep(1h, [&] { ++runs; });
  }
  {
    IdleTrimmer waiting(1h, [&] { ++runs; });
    note_job_finished();
  }
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace lumadrift::runtime
