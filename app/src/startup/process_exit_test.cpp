#include "app/src/startup/process_exit.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/src/text/tokenize.h"
#include "platform/base/testing/death_test_style.h"
#include "platform/log/logger.h"
#include "platform/log/test_log.h"

namespace lumadrift::app {
namespace {

// The end of the program while workers are still logging and segmenting text: the process leaves
// with its status, the last line logged before the end is in the file, and no exit-time destructor
// runs under the workers (an atexit handler stands for them: it would change the status).
TEST(ProcessExit, EndsWithItsStatusUnderBusyWorkersWithoutExitTimeDestructors) {
  log::testing::test_log_dir();
  // Forked, so the child writes into this process's log folder. A forked child has none of the
  // runtime pool's threads that earlier tests may have started, so its workers are threads of its own.
  const test_support::ScopedDeathTestStyle style("fast");
  EXPECT_EXIT(
      {
        std::atexit([] { ::_exit(3); });
        std::atomic<int> busy{0};
        for (int i = 0; i < 3; ++i) {
          std::thread([&busy] {
            busy.fetch_add(1);
            // Busy from the start, then slowed down: a slow exit must not fill the disk with lines.
            for (uint64_t n = 0;; ++n) {
              LD_LOG_INFO("exit probe worker line {}", n);
              if (n >= 100'000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
          }).detach();
        }
        std::thread([&busy] {
          busy.fetch_add(1);
          for (;;) (void)tokenize_for_search("退出时工作线程仍在分词 while workers still run");
        }).detach();
        while (busy.load() < 4) std::this_thread::yield();
        LD_LOG_INFO("exit probe last line");
        end_process(7);
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_NE(log::testing::test_log_text().find("exit probe last line"), std::string::npos);
}

}  // namespace
}  // namespace lumadrift::app
