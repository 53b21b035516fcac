/*
 * Checks that guarded() turns exceptions into a fallback and a log line, that throwing work does
 * not stop the main loop, and that a reload budget frees up with time. The guard tests read
 * failures through the process-wide log sink, which CapturedLog takes over for its scope.
 */
#include "platform/shell/base/guard.h"

#include <glib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/error.h"
#include "platform/shell/base/log.h"
#include "platform/shell/base/main_thread.h"
#include "platform/shell/reload_budget.h"

namespace lumadrift::shell {
namespace {

struct CapturedLog {
  std::vector<std::string> lines;
  CapturedLog() {
    set_log_sink([this](LogLevel, std::string_view line) { lines.emplace_back(line); });
  }
  ~CapturedLog() { set_log_sink(nullptr); }
};

TEST(Guard, AFailureBecomesTheFallbackAndALogLine) {
  CapturedLog log;
  EXPECT_EQ(guarded(
                "a lookup", [] { return 7; }, -1),
            7);
  EXPECT_EQ(guarded(
                "a lookup", []() -> int { throw Error("no such row"); }, -1),
            -1);
  // An int is no std::exception, so it takes the catch-all branch and is logged without a message
  // of its own.
  EXPECT_EQ(guarded(
                "a lookup", []() -> int { throw 42; }, -1),
            -1);
  EXPECT_TRUE(guarded("a step", [] {}));
  EXPECT_FALSE(guarded("a step", [] { throw std::bad_alloc(); }));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"🪟 [shell] a lookup failed: no such row",
                                                 "🪟 [shell] a lookup failed: an exception of unknown type",
                                                 "🪟 [shell] a step failed: std::bad_alloc"}));
}

TEST(Guard, ThrowingWorkPostedToTheMainLoopLeavesTheLoopRunning) {
  CapturedLog log;
  bool later_ran = false;
  post_to_main([] { throw Error("the page went away"); });
  post_to_main([] { throw 1; });
  post_to_main([&] { later_ran = true; });
  // Iterates without blocking and at most 100 times, so lost work fails the test instead of
  // hanging it.
  for (int i = 0; i < 100 && !later_ran; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(later_ran);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], "🪟 [shell] work posted to the main thread failed: the page went away");
}

TEST(ReloadBudgetTest, AllowsAFewReloadsPerWindow) {
  ReloadBudget budget(3, 1000);
  EXPECT_TRUE(budget.allow(0));
  EXPECT_TRUE(budget.allow(10));
  EXPECT_TRUE(budget.allow(20));
  EXPECT_FALSE(budget.allow(999));  // a fourth crash within the window: the page keeps crashing
  // The refusal at 999 used no slot, or this call would fail too. The budget now holds 10, 20 and
  // 1000, so 1001 is refused.
  EXPECT_TRUE(budget.allow(1000));  // the first one has left the window
  EXPECT_FALSE(budget.allow(1001));
}

}  // namespace
}  // namespace lumadrift::shell
