// The background scheduler on a real engine, with its clock settings shortened: it starts the engine
// from the settings and key chain, pulls, answers focus changes and notices another device's
// snapshot.

#include "app/src/sync_scheduler.h"

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "app/src/db/testing/temp_db_dir.h"
#include "app/src/sync/sync_engine.h"
#include "app/src/sync/sync_pass.h"
#include "app/src/sync/testing/sync_device.h"
#include "app/src/sync_crypto_state/key_state.h"
#include "app/src/sync_crypto_state/sync_settings.h"
#include "platform/base/testing/eventually.h"
#include "platform/log/logger.h"
#include "platform/log/test_log.h"

namespace lumadrift::app {
namespace {

namespace fs = std::filesystem;
using testing::SyncDevice;

using test_support::eventually;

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

  log::LogCapture logs;
  SchedulerTimings timings;
  timings.startup_delay = std::chrono::milliseconds(10);
  timings.periodic = std::chrono::hours(1);
  timings.probe = std::chrono::milliseconds(100);
  timings.pull_spacing = std::chrono::milliseconds(200);
  timings.terminal_delay = std::chrono::milliseconds(400);
  timings.terminal_limit = std::chrono::seconds(20);
  auto triggers = spawn_sync_scheduler(a.wiring, *a.app, a.slot(), a.db(), timings);
  // The first pass starts the engine and publishes the group's first snapshot.
  ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() / "cloud" / "snapshot.db.enc"); }));
  ASSERT_TRUE(eventually([&] { return logs.contains("Snapshot sync enabled (iCloud container)"); }));

  // Focus lost and found again at once: no terminal pass, so the pending write stays unpublished.
  a.add_message("c1", "m2", "pending");
  triggers->send(SyncTrigger::FocusLost);
  triggers->send(SyncTrigger::FocusGained);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_FALSE(logs.contains("Sync flushed pending local writes"));

  // Focus lost and kept away: the terminal pass publishes the pending write.
  triggers->send(SyncTrigger::FocusLost);
  triggers->send(SyncTrigger::FocusLost);
  ASSERT_TRUE(eventually([&] { return logs.contains("Sync flushed pending local writes"); }));
  EXPECT_EQ(lines_with(logs, "Sync flushed pending local writes"), 1u);

  // Another device joins and publishes: the probe notices and a pull merges its rows. (The
  // scheduler reads the environment, so device B's steps here name their folders themselves.)
  b.add_message("c2", "m3", "from b");
  b.wiring.install_engine(b.slot(), b.container(), b.join_group());
  {
    auto guard = b.slot()->lock();
    as_snapshot_engine(*guard)->with_engine([](agent::sync::SyncEngine& e) { e.sync_now_manual(); });
  }
  ASSERT_TRUE(eventually([&] { return logs.contains("Sync pulled "); }));
  EXPECT_TRUE(eventually([&] { return a.count("SELECT COUNT(*) FROM messages WHERE id = 'm3'") == 1; }));
  EXPECT_FALSE(logs.contains("Sync pass ("));

  triggers.reset();  // the last sender: the scheduler ends
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace lumadrift::app
