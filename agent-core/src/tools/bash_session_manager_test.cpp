#include "agent-core/src/tools/bash_session_manager.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "agent-core/src/testing/process_probe.h"
#include "agent-core/src/tools/testing/scratch_dir.h"
#include "platform/base/testing/eventually.h"

namespace lumadrift::agent {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDir;

struct FakeClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  BashSessionManager::Clock fn() const {
    return [now = now] { return *now; };
  }
};

// Starts a session in the conversation's slot and returns its shell's process id.
pid_t start_session(BashSessionManager& manager, const std::string& id, const std::filesystem::path& dir) {
  auto handles = manager.get_or_create(id);
  auto guard = handles.session->lock();
  guard.put(BashSession::start(ChildSpawner(), SpawnSpec::make("bash", dir.string())));
  return *guard.get()->shell().pid();
}

TEST(BashSessionManagerTest, EntriesAreSharedAndCreatedOnlyByTheirOwners) {
  BashSessionManager manager;
  manager.reset_network("c1");
  EXPECT_FALSE(manager.abort_running("c1"));
  manager.shutdown("c1", 5s);
  EXPECT_EQ(manager.session_count(), 0u);

  auto a = manager.get_or_create("c1");
  auto b = manager.get_or_create("c1");
  EXPECT_EQ(a.session, b.session);
  EXPECT_EQ(a.abort, b.abort);
  auto network = manager.network_flag("c2");
  EXPECT_FALSE(network->load());
  EXPECT_FALSE(manager.cwd_drift_flag("c2")->load());
  EXPECT_EQ(manager.session_count(), 2u);
  network->store(true);
  manager.reset_network("c2");
  EXPECT_FALSE(manager.network_flag("c2")->load());
}

TEST(BashSessionManagerTest, SweepKeepsExactlyTheLimit) {
  ScratchDir dir;
  FakeClock clock;
  BashSessionManager manager(clock.fn());
  pid_t old_pid = start_session(manager, "old", dir.path);
  *clock.now += 1s;
  manager.get_or_create("recent");
  *clock.now += 900s;
  std::vector<std::string> swept;
  manager.sweep_idle(900s, [&](std::string_view what, const std::string& id) {
    EXPECT_EQ(what, "swept");
    swept.push_back(id);
  });
  EXPECT_EQ(swept, std::vector<std::string>{"old"});
  EXPECT_EQ(manager.session_count(), 1u);
  EXPECT_FALSE(testing::process_running(old_pid));
}

TEST(BashSessionManagerTest, ShutdownAbortsARunningCommandAndStartsFresh) {
  ScratchDir dir;
  BashSessionManager manager;
  start_session(manager, "c", dir.path);
  manager.network_flag("c")->store(true);
  auto handles = manager.get_or_create("c");
  // A command holding the slot gives it up when the abort signal wakes it.
  std::atomic<bool> aborted = false;
  std::thread runner([&] {
    auto guard = handles.session->lock();
    auto interrupter = guard.get()->shell().interrupter();
    auto reg = handles.abort->subscribe([interrupter] { interrupter->fire(); });
    try {
      guard.get()->execute("sleep 30", 60s, std::nullopt);
    } catch (const BashError&) {
      aborted = true;
    }
  });
  while (handles.abort->waiter_count() == 0) std::this_thread::sleep_for(1ms);
  manager.shutdown("c", 5s);
  runner.join();
  EXPECT_TRUE(aborted);
  EXPECT_TRUE(handles.session->lock().empty());
  EXPECT_FALSE(manager.network_flag("c")->load());
}

TEST(BashSessionManagerTest, ExitPassKillsIdleAndBusySessions) {
  ScratchDir dir;
  BashSessionManager manager;
  pid_t idle_pid = start_session(manager, "idle", dir.path);
  start_session(manager, "busy", dir.path);
  auto busy = manager.get_or_create("busy");
  std::atomic<bool> started = false;
  std::thread runner([&] {
    auto guard = busy.session->lock();
    started = true;
    try {
      guard.get()->execute("sleep 300 & echo $!; wait", 60s, std::nullopt);
    } catch (const BashError&) {
    }
  });
  while (!started) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(200ms);  // let the command start its background job
  std::vector<std::string> killed;
  manager.kill_all_sync([&](std::string_view, const std::string& id) { killed.push_back(id); });
  runner.join();  // the busy command ends because its shell was killed
  std::sort(killed.begin(), killed.end());
  EXPECT_EQ(killed, (std::vector<std::string>{"busy", "idle"}));
  EXPECT_EQ(manager.session_count(), 0u);
  EXPECT_TRUE(test_support::eventually([&] { return !testing::process_running(idle_pid); }));
}

TEST(BashSessionManagerTest, AbortWithoutARunningCommandChangesNothing) {
  ScratchDir dir;
  BashSessionManager manager;
  start_session(manager, "c", dir.path);
  EXPECT_TRUE(manager.abort_running("c"));
  auto handles = manager.get_or_create("c");
  auto guard = handles.session->lock();
  EXPECT_EQ(guard.get()->execute("echo fine", 10s, std::nullopt).text, "fine");
}

}  // namespace
}  // namespace lumadrift::agent
