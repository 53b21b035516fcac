#include "platform/shell/fetch/child_processes.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace lumadrift::shell {
namespace {

constexpr size_t kHeld = size_t{64} << 20;

// A child named `name` that holds kHeld of its own memory, then waits to be ended. Returns once the
// memory is held.
pid_t start_holder(const char* name) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_NAME, name);
    void* memory = ::mmap(nullptr, kHeld, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory != MAP_FAILED) std::memset(memory, 7, kHeld);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  char byte;
  (void)!::read(ready[0], &byte, 1);
  ::close(ready[0]);
  ::close(ready[1]);
  return pid;
}

void end(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(ChildProcesses, FindsOnlyDirectChildrenByNameAndMeasuresWhatTheyHold) {
  const pid_t holder = start_holder("ld-holder");
  const pid_t other = start_holder("ld-other");
  const auto found = child_processes_named(::getpid(), "ld-holder");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, holder);
  const auto held = own_memory(found[0]);
  ASSERT_TRUE(held.has_value());
  EXPECT_GE(*held, kHeld);
  EXPECT_LT(*held, 2 * kHeld);
  // Not ours: the parent of this test is no parent of the holder.
  EXPECT_TRUE(child_processes_named(::getppid(), "ld-holder").empty());
  end(holder);
  end(other);
}

// A child that starts a holder named `name` below itself, as bubblewrap starts WebKit's page
// processes; ending the child's group ends both.
pid_t start_holder_below(const char* name) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_NAME, "ld-middle");
    const pid_t below = start_holder(name);
    (void)!::write(ready[1], &below, sizeof below);
    for (;;) ::pause();
  }
  ::setpgid(pid, pid);
  pid_t below = -1;
  (void)!::read(ready[0], &below, sizeof below);
  ::close(ready[0]);
  ::close(ready[1]);
  return pid;
}

TEST(ChildProcesses, DescendantsAreFoundByNameWithinTheirDepth) {
  const pid_t middle = start_holder_below("ld-page");
  const pid_t direct = start_holder("ld-page");
  auto pids = [](const std::vector<ChildProcess>& found) {
    std::vector<pid_t> out;
    for (const auto& p : found) out.push_back(p.pid);
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto deep = descendants_named(::getpid(), "ld-page", 3);
  ASSERT_EQ(deep.size(), 2u);
  const auto deep_pids = pids(deep);
  EXPECT_TRUE(std::binary_search(deep_pids.begin(), deep_pids.end(), direct));
  EXPECT_EQ(pids(descendants_named(::getpid(), "ld-page", 1)), std::vector<pid_t>{direct});
  // Not ours: the parent of this test is no parent of either.
  EXPECT_TRUE(descendants_named(::getppid(), "ld-page", 1).empty());
  const auto held = own_memory(deep[0]);
  ASSERT_TRUE(held.has_value());
  EXPECT_GE(*held, kHeld);
  ::kill(-middle, SIGKILL);
  ::waitpid(middle, nullptr, 0);
  end(direct);
}

TEST(ChildProcesses, AProcessIsEndedAndMeasuredOnlyWhileItIsTheOneFound) {
  const pid_t holder = start_holder("ld-holder");
  const auto found = child_processes_named(::getpid(), "ld-holder");
  ASSERT_EQ(found.size(), 1u);
  // The same id with another start time stands for a process that took over a freed id.
  const ChildProcess impostor{found[0].pid, found[0].start_ticks + 1};
  EXPECT_FALSE(own_memory(impostor).has_value());
  EXPECT_FALSE(kill_process(impostor));
  EXPECT_EQ(::kill(holder, 0), 0) << "the process was signalled";

  EXPECT_TRUE(kill_process(found[0]));
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_FALSE(own_memory(found[0]).has_value());
  EXPECT_FALSE(kill_process(found[0]));
}

}  // namespace
}  // namespace lumadrift::shell
