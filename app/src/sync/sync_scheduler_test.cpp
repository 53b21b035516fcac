// The background scheduler on a real engine and a clock the test moves: it starts the engine from
// the settings and key chain, pulls, answers focus changes, notices another device's snapshot, and
// orders its timers against queued triggers.

#include "app/src/sync/sync_scheduler.h"

#include <chrono>

#include <gtest/gtest.h>

#include "app/src/db/testing/temp_db_dir.h"
#include "app/src/sync/sync_crypto_state/key_state.h"
#include "app/src/sync/sync_crypto_state/sync_settings.h"
#include "app/src/sync/sync_engine.h"
#include "app/src/sync/sync_pass.h"
#include "app/src/sync/testing/manual_scheduler_clock.h"
#include "app/src/sync/testing/sync_device.h"
#include "platform/log/logger.h"
#include "platform/log/test_log.h"

namespace lumadrift::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ManualSchedulerClock;
using testing::SyncDevice;

// Whole seconds from `origin` to `t`: readable in a failure, unlike a time point.
int64_t seconds_after(SchedulerClock::TimePoint origin, SchedulerClock::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t - origin).count();
}

size_t lines_with(const log::LogCapture& logs, std::string_view text) {
  size_t n = 0;
  for (const auto& line : logs.lines()) n += line.message.find(text) != std::string::npos;
  return n;
}

class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::testing::test_log_dir();
    fs::create_directories(dir.path() / "cloud");
  }
  testing::TempDbDir dir;
};

TEST_F(SchedulerTest, TheLadderWaitsForATargetAndLocksWithoutAKey) {
  SyncDevice a(dir.path() / "a", dir.path() / "cloud");
  log::LogCapture logs;
  a.wiring.ensure_engine(*a.app, a.slot());  // sync off: silent
  EXPECT_TRUE(logs.lines().empty());
  sync_crypto_state::update_settings(a.data_dir, [](auto& s) { return s.enabled = true; });
  fs::remove(a.container());
  a.wiring.ensure_engine(*a.app, a.slot());
  EXPECT_TRUE(logs.contains("Snapshot sync waiting for the iCloud container"));
  fs::create_directory_symlink(dir.path() / "cloud", a.container());
  a.wiring.ensure_engine(*a.app, a.slot());  // no group, no key: silent, no engine
  EXPECT_FALSE(*a.slot()->lock());

  // Another device's group is in the folder and this device holds no key: locked, every time.
  SyncDevice b(dir.path() / "b", dir.path() / "cloud");
  b.install(b.create_group());
  ASSERT_TRUE(force_publish_in_slot(*b.slot()));
  a.use();
  a.wiring.ensure_engine(*a.app, a.slot());
  a.wiring.ensure_engine(*a.app, a.slot());
  EXPECT_EQ(a.take_events(), (std::vector<std::string>{"sync-locked null", "sync-locked null"}));
  EXPECT_FALSE(*a.slot()->lock());

  // With its key in the chain the engine starts, once.
  sync_crypto_state::persist_chain(a.data_dir, a.join_group());
  a.wiring.ensure_engine(*a.app, a.slot());
  EXPECT_TRUE(*a.slot()->lock());
  EXPECT_EQ(lines_with(logs, "Snapshot sync enabled (iCloud container)"), 1u);
  a.wiring.ensure_engine(*a.app, a.slot());
  EXPECT_EQ(lines_with(logs, "Snapshot sync enabled (iCloud container)"), 1u);
  EXPECT_EQ(engine_cloud_dir(a.slot()), a.container());
  {
    auto held = a.slot()->lock();
    EXPECT_EQ(engine_cloud_dir(a.slot()), std::nullopt);  // never waits for a holder
  }
  a.wiring.drop_engine(a.slot());
  EXPECT_EQ(engine_cloud_dir(a.slot()), std::nullopt);
}

TEST_F(SchedulerTest, PullsAtStartFollowsFocusAndNoticesAnotherDevice) {
  SyncDevice b(dir.path() / "b", dir.path() / "cloud");
  SyncDevice a(dir.path() / "a", dir.path() / "cloud");
  a.add_message("c1", "m1", "from a");
  const auto group = a.create_group();
  sync_crypto_state::persist_chain(a.data_dir, group);
  sync_crypto_state::update_settings(a.data_dir, [](auto& s) { return s.enabled = true; });
  const auto snapshot = dir.path() / "cloud" / "snapshot.db.enc";

  // The program's own timings, on a clock the test moves.
  log::LogCapture logs;
  auto clock = std::make_shared<ManualSchedulerClock>();
  auto triggers = spawn_sync_scheduler(a.wiring, *a.app, a.slot(), a.db(), {}, clock);
  const auto t0 = ManualSchedulerClock::origin();

  // The engine starts at once; the first pass waits out the start-up delay, then publishes the
  // group's first snapshot. The probe's grid starts when it has ended.
  EXPECT_EQ(seconds_after(t0, clock->await_idle()), 5);
  EXPECT_TRUE(logs.contains("Snapshot sync enabled (iCloud container)"));
  EXPECT_FALSE(fs::exists(snapshot));
  clock->advance(5s);
  EXPECT_EQ(seconds_after(t0, clock->await_idle()), 20);
  EXPECT_TRUE(fs::exists(snapshot));

  // Focus lost and found again at once: no terminal pass, so the pending write stays unpublished
  // however long the window then keeps its focus.
  a.add_message("c1", "m2", "pending");
  clock->send(*triggers, SyncTrigger::FocusLost);
  clock->send(*triggers, SyncTrigger::FocusGained);
  clock->await_idle();
  clock->advance(30s);
  clock->await_idle();
  EXPECT_FALSE(logs.contains("Sync flushed pending local writes"));

  // Focus lost twice and kept away: one terminal pass, 20 s after the first loss, publishes it.
  clock->send(*triggers, SyncTrigger::FocusLost);
  clock->await_idle();
  clock->advance(1s);
  clock->send(*triggers, SyncTrigger::FocusLost);
  clock->await_idle();
  clock->advance(18s);
  clock->await_idle();
  EXPECT_FALSE(logs.contains("Sync flushed pending local writes"));
  clock->advance(1s);
  clock->await_idle();
  EXPECT_EQ(lines_with(logs, "Sync flushed pending local writes"), 1u);

  // Another device joins and publishes: the next probe notices, and the pull it asks for waits
  // out the spacing after the terminal pass. (The scheduler reads the environment, so device B's
  // steps here name their folders themselves.)
  b.add_message("c2", "m3", "from b");
  b.wiring.install_engine(b.slot(), b.container(), b.join_group());
  {
    auto guard = b.slot()->lock();
    as_snapshot_engine(*guard)->with_engine([](agent::sync::SyncEngine& e) { e.sync_now_manual(); });
  }
  clock->advance(10s);
  EXPECT_EQ(seconds_after(t0, clock->await_idle()), 55 + 15);  // the terminal pass ended at 55 s
  EXPECT_FALSE(logs.contains("Sync pulled "));
  clock->advance(5s);
  clock->await_idle();
  EXPECT_TRUE(logs.contains("Sync pulled "));
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM messages WHERE id = 'm3'"), 1);
  EXPECT_FALSE(logs.contains("Sync pass ("));

  triggers.reset();  // the last sender: the scheduler ends
  clock->await_stopped();
}

// Timers against triggers, without sync set up (every pass is empty). The periodic pass keeps to
// its grid however long a pass takes, and a trigger queued when a timer falls due takes turns with
// it: sometimes the timer goes first, sometimes the trigger.
TEST_F(SchedulerTest, ThePeriodicPassKeepsItsGridAndTakesTurnsWithAQueuedTrigger) {
  SyncDevice a(dir.path() / "a", dir.path() / "cloud");
  SchedulerTimings timings;
  timings.probe = std::chrono::hours(1);  // out of the way: the periodic pass and the trigger only
  auto clock = std::make_shared<ManualSchedulerClock>();
  auto triggers = spawn_sync_scheduler(a.wiring, *a.app, a.slot(), a.db(), timings, clock);
  const auto t0 = ManualSchedulerClock::origin();
  EXPECT_EQ(seconds_after(t0, clock->await_idle()), 5);
  clock->advance(5s);  // the first pass ends at 5 s: the grid is 305 s, 605 s, ...
  ASSERT_EQ(seconds_after(t0, clock->await_idle()), 305);

  // A periodic pass that takes 40 s (the engine slot is held meanwhile) does not move the grid.
  {
    auto held = a.slot()->lock();
    clock->advance(300s);
    clock->advance(40s);
  }
  ASSERT_EQ(seconds_after(t0, clock->await_idle()), 605);

  // The focus gain arrives with the tick. Timer first: the pass has just ended, so the pull the
  // gain asks for waits out the spacing. Trigger first: it pulls at once, then the tick's pass.
  int timer_first = 0;
  int trigger_first = 0;
  for (int round = 0; round < 64; ++round) {
    const int64_t tick = 605 + round * 300;
    const int64_t next = seconds_after(t0, clock->await_idle());
    if (next == tick - 300 + 15) {
      clock->advance(15s);  // the deferred pull of the round before
      ASSERT_EQ(seconds_after(t0, clock->await_idle()), tick);
    } else {
      ASSERT_EQ(next, tick);
    }
    clock->advance(t0 + std::chrono::seconds(tick) - clock->now(), triggers.get(), {SyncTrigger::FocusGained});
    const int64_t after = seconds_after(t0, clock->await_idle());
    if (after == tick + 15) {
      ++timer_first;
    } else {
      ASSERT_EQ(after, tick + 300) << "round " << round;
      ++trigger_first;
    }
  }
  EXPECT_GT(timer_first, 0);
  EXPECT_GT(trigger_first, 0);

  triggers.reset();
  clock->await_stopped();
}

}  // namespace
}  // namespace lumadrift::app
