#include "platform/runtime/cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

namespace lumadrift::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Cancellation, WaitWakesOnCancelFromAnotherThread) {
  CancellationToken token;
  std::jthread canceller([token] { token.cancel(); });
  token.wait();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(token.wait_for(0ns));
  // "No limit" must not overflow into an immediate time-out.
  EXPECT_TRUE(token.wait_for(std::chrono::nanoseconds::max()));
}

TEST(Cancellation, WaitForWithoutCancelTimesOut) {
  CancellationToken token;
  EXPECT_FALSE(token.wait_for(1ms));
  EXPECT_FALSE(token.is_cancelled());
}

TEST(Cancellation, ChildrenFollowTheirParentButNotTheOtherWayRound) {
  CancellationToken parent;
  auto child = parent.child();
  auto grandchild = child.child();
  auto sibling = parent.child();

  sibling.cancel();
  EXPECT_FALSE(parent.is_cancelled());
  EXPECT_FALSE(child.is_cancelled());

  std::atomic<int> grandchild_callbacks = 0;
  auto registration = grandchild.on_cancel([&] { ++grandchild_callbacks; });
  parent.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_EQ(grandchild_callbacks.load(), 1);

  // A child of a cancelled token starts cancelled.
  EXPECT_TRUE(parent.child().is_cancelled());
}

TEST(Cancellation, CallbacksRunOnceAndUnregisterWithTheirRegistration) {
  CancellationToken token;
  int kept = 0;
  int dropped = 0;
  auto registration = token.on_cancel([&] { ++kept; });
  token.on_cancel([&] { ++dropped; }).reset();
  {
    auto scoped = token.on_cancel([&] { ++dropped; });
  }
  token.cancel();
  token.cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);

  // Registering on a cancelled token runs the callback at once, on this thread.
  int late = 0;
  auto late_registration = token.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(Cancellation, ARegistrationDroppedDuringCancelIsNotRun) {
  // The first callback drops the second one's registration; the second must then never run (its
  // captures may already be gone).
  CancellationToken token;
  bool second_ran = false;
  CancellationToken::Registration second;
  auto first = token.on_cancel([&] { second.reset(); });
  second = token.on_cancel([&] { second_ran = true; });
  token.cancel();
  EXPECT_FALSE(second_ran);
}

TEST(Cancellation, DroppingARegistrationWaitsForItsRunningCallback) {
  CancellationToken token;
  std::latch entered(1);
  std::latch release(1);
  std::atomic<bool> finished = false;
  auto registration = token.on_cancel([&] {
    entered.count_down();
    release.wait();
    finished = true;
  });
  std::jthread canceller([token] { token.cancel(); });
  entered.wait();

  std::atomic<bool> finished_when_reset_returned = false;
  std::jthread dropper([&] {
    registration.reset();
    finished_when_reset_returned = finished.load();
  });
  // Give the dropper a chance to reach reset() before the callback may end.
  std::this_thread::sleep_for(20ms);
  release.count_down();
  dropper.join();
  EXPECT_TRUE(finished_when_reset_returned.load());
}

TEST(Cancellation, ACallbackMayDropItsOwnRegistration) {
  CancellationToken token;
  CancellationToken::Registration registration;
  int runs = 0;
  registration = token.on_cancel([&] {
    ++runs;
    registration.reset();  // must not wait for itself
  });
  token.cancel();
  EXPECT_EQ(runs, 1);
}

// One failing callback must not leave the others unrun or the children uncancelled: they hold the
// wake-ups of waits elsewhere.
TEST(Cancellation, AThrowingCallbackStopsNeitherTheOthersNorTheChildren) {
  CancellationToken token;
  auto child = token.child();
  int ran = 0;
  auto first = token.on_cancel([&] { throw std::runtime_error("first"); });
  auto second = token.on_cancel([&] { ++ran; });
  auto third = token.on_cancel([&] { throw std::runtime_error("third"); });
  auto in_child = child.on_cancel([&] { ++ran; });
  try {
    token.cancel();
    ADD_FAILURE() << "the callback's exception must be reported";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
  EXPECT_EQ(ran, 2);
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_NO_THROW(token.cancel());
}

}  // namespace
}  // namespace lumadrift::runtime
