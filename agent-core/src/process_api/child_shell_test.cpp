/*
 * Checks text helpers against literal tables, and child handling by starting real bash processes.
 * The process tests share one pattern: build a SpawnSpec, spawn it, then read a line or wait
 * before asserting, because spawn returns while the shell is still running.
 */
#include "agent-core/src/process_api/child_shell.h"
#include "platform/base/error.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "agent-core/src/process_api/shell_cwd.h"
#include "agent-core/src/process_api/stderr_tail.h"
#include "agent-core/src/process_api/user_network.h"
#include "agent-core/src/testing/process_probe.h"
#include "platform/base/testing/eventually.h"

namespace lumadrift::agent {
namespace {

using testing::process_running;

// The second case ends in white space that leaves no trailing blank, since a collapsed space is
// written only when another character follows. The last 1,000 of 1,500 characters drop all 500
// a's.
TEST(RenderStderrTest, Cases) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"first\n\tsecond\r\n", "first second"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"a\x7f\xC2\x85z", "a z"},  // DEL and a C1 control become spaces
  };
  for (const auto& c : cases) EXPECT_EQ(render_stderr(c.in), c.out) << c.in;
  std::string long_text(500, 'a');
  long_text += std::string(1000, 'b');
  EXPECT_EQ(render_stderr(long_text), std::string(1000, 'b'));
}

TEST(ShellCwdTest, ExecutableNames) {
  EXPECT_TRUE(is_bash_executable_name("bash"));
  EXPECT_TRUE(is_bash_executable_name("bash-5.2"));
  EXPECT_TRUE(is_bash_executable_name("bash-x"));
  for (const char* name : {"bashx", "bwrap", "sh", "bas"}) EXPECT_FALSE(is_bash_executable_name(name)) << name;
  // This number lies above the highest process id Linux allows, so /proc has no such entry and the
  // link read fails.
  EXPECT_FALSE(shell_cwd(999999999));
}

TEST(UserNetworkTest, TheLoopbackAddressIsReadFromTheRoutingTable) {
  const std::string set_up =
      "Main:\n  +-- 127.0.0.0/8 2 0 2\n     +-- 127.0.0.0/31 1 0 0\n        |-- 127.0.0.0\n"
      "           /8 host LOCAL\n        |-- 127.0.0.1\n           /32 host LOCAL\n"
      "     |-- 127.255.255.255\n        /32 link BROADCAST\n";
  struct Case {
    std::string table;
    bool listed;
  } cases[] = {
      {set_up, true},
      {"", false},
      {"Main:\nLocal:\n", false},
      {"Local:\n  +-- 127.0.0.0/8 2 0 2\n     |-- 127.0.0.1\n        /32 link BROADCAST\n", false},
      {"Local:\n     |-- 127.0.0.10\n        /32 host LOCAL\n", false},
      {"Local:\n     |-- 127.0.0.1\n", false},  // cut before the kind of the address
  };
  for (const auto& c : cases) EXPECT_EQ(loopback_address_listed(c.table), c.listed) << c.table;
}

// Leaves `env` absent, so bash inherits the test's environment unless a test sets it.
SpawnSpec bash_spec(std::vector<std::string> args) {
  SpawnSpec spec = SpawnSpec::make("bash", "/");
  spec.args = std::move(args);
  return spec;
}

TEST(ChildShellTest, EmptyEnvironmentIsEmpty) {
  SpawnSpec spec = bash_spec({"-c", "env | wc -l"});
  // An empty list is still a present one: the child gets exactly no pairs, whereas an absent list
  // would mean inheriting.
  spec.env = EnvList{};
  auto child = ChildSpawner().spawn(spec);
  std::string line, error;
  ASSERT_EQ(child->read_line(line, std::nullopt, 1 << 20, error), ReadStatus::Line);
  // bash itself sets PWD, SHLVL and _ in an empty environment; nothing of ours leaks in.
  EXPECT_LE(std::stoi(line), 3);
}

TEST(ChildShellTest, StderrKeepsOnlyTheLastBytes) {
  auto child = ChildSpawner().spawn(bash_spec({"-c", "head -c 10000 /dev/zero | tr '\\0' x >&2; printf y >&2"}));
  child->wait_dead();
  // The shell's exit does not mean its pipe has been drained; without this wait the snapshot could
  // miss the final bytes. Of 10,001 bytes written, 4,095 x's and the y remain.
  ASSERT_TRUE(child->wait_stderr_reader(test_support::kSafetyNet));
  std::string tail = child->stderr_snapshot();
  EXPECT_EQ(tail.size(), 4096u);
  EXPECT_EQ(tail.back(), 'y');
}

TEST(ChildShellTest, KillAfterExitReturnsAtOnce) {
  auto child = ChildSpawner().spawn(bash_spec({"-c", "exit 3"}));
  child->wait_dead();
  EXPECT_FALSE(child->is_alive());
  EXPECT_FALSE(child->pid());
  auto start = std::chrono::steady_clock::now();
  child->kill();
  // Not the kill's wait for a live group: that would take the whole kKillWait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, ChildShell::kKillWait);
}

TEST(ChildShellTest, KillEndsTheWholeGroup) {
  // `wait` keeps the shell alive, so the kill meets a group with two running members. `$!` prints
  // the background process's id.
  auto child = ChildSpawner().spawn(bash_spec({"-c", "sleep 300 & echo $!; wait"}));
  std::string line, error;
  ASSERT_EQ(child->read_line(line, std::nullopt, 1 << 20, error), ReadStatus::Line);
  pid_t background = std::stoi(line);
  // A non-interactive bash has no job control, so the background job stays in the shell's own
  // group.
  EXPECT_EQ(::getpgid(background), child->group()->leader());
  child->kill();
  // The background sleep was in the group: it is gone (or a zombie nobody has reaped yet).
  EXPECT_TRUE(test_support::eventually([&] { return !process_running(background); }));
}

TEST(ChildShellTest, UnknownProgramFailsToStart) {
  EXPECT_THROW(ChildSpawner().spawn(SpawnSpec::make("/nonexistent/program", "/")), Error);
  EXPECT_THROW(ChildSpawner().spawn(SpawnSpec::make("bash", "/nonexistent/folder")), Error);
}

// The kernel's rules reach the child only through the backend they carry: rules without one start
// nothing, rather than a child without them.
TEST(ChildShellTest, KernelRulesStartTheChildThroughTheirBackendOnly) {
  // Static because `apply` is a plain function pointer: the lambda assigned to it cannot capture,
  // but may use a static.
  static int applied = 0;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ld-kernel-rules-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string marker = (dir / "ran").string();
  // With `-c`, bash takes the first argument after the command as `$0`, so the path needs no
  // quoting inside the script.
  SpawnSpec spec = bash_spec({"-c", "touch \"$0\"", marker});
  spec.confinement = KernelConfinement{};
  EXPECT_THROW(ChildSpawner().spawn(spec), Error);
  EXPECT_FALSE(std::filesystem::exists(marker));

  spec.confinement->apply = [](const KernelConfinement&, const std::function<void()>& start) {
    ++applied;
    start();
  };
  auto child = ChildSpawner().spawn(spec);
  // The marker may be checked only after the shell has exited, as `touch` could still be running
  // when spawn returns.
  const auto status = child->wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status);
  EXPECT_EQ(applied, 1);
  EXPECT_TRUE(std::filesystem::exists(marker));
  std::filesystem::remove_all(dir);
}

TEST(ChildShellTest, InterruptWakesABlockedRead) {
  // Sleep prints nothing and the read has no deadline, so for 30 seconds only the interrupter can
  // end it.
  auto child = ChildSpawner().spawn(bash_spec({"-c", "sleep 30"}));
  auto interrupter = child->interrupter();
  std::thread waker([interrupter] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    interrupter->fire();
  });
  std::string line, error;
  EXPECT_EQ(child->read_line(line, std::nullopt, 1 << 20, error), ReadStatus::Interrupted);
  waker.join();
}

}  // namespace
}  // namespace lumadrift::agent
