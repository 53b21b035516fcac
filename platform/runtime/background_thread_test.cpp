/*
 * Lowers a freshly started thread and reads nice values and names back by thread id, through
 * getpriority and /proc. A thread started from it shows what is inherited, and the main thread,
 * never lowered, shows what must stay unchanged.
 */
#include "platform/runtime/background_thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

namespace lumadrift::runtime {
namespace {

int nice_of(pid_t thread) { return getpriority(PRIO_PROCESS, static_cast<id_t>(thread)); }

std::string name_of(pid_t thread) {
  std::ifstream comm("/proc/self/task/" + std::to_string(thread) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(BackgroundThread, LowersOnlyItsOwnPriorityAndPassesItToTheThreadsItStarts) {
  const pid_t main_thread = gettid();
  const int usual = nice_of(main_thread);
  // Same clamp as the function under test: from nice 0 this expects 10, from nice 15 it expects
  // 19, not 25.
  const int lowered = std::min(usual + kBackgroundNiceSteps, 19);
  // Plain variables are enough: each join() orders the writes before the checks below.
  int own = 0;
  int child = 0;
  std::string own_name;
  std::string child_name;
  std::thread([&] {
    become_background_thread("ld-test-background-work");
    own = nice_of(gettid());
    own_name = name_of(gettid());
    std::thread([&] {
      child = nice_of(gettid());
      child_name = name_of(gettid());
    }).join();
  }).join();
  EXPECT_EQ(own, lowered);
  EXPECT_EQ(child, lowered);
  EXPECT_EQ(own_name, "ld-test-backgro");  // the system keeps 15 bytes
  EXPECT_EQ(child_name, own_name);
  EXPECT_EQ(nice_of(main_thread), usual);
  EXPECT_NE(name_of(main_thread), own_name);
}

}  // namespace
}  // namespace lumadrift::runtime
