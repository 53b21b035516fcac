/*
 * Exercises the generation guard through its leases: refusal while a turn is registered, clean-up
 * by a late turn after a newer one began, and a race of threads for one conversation. The errors
 * are compared by their text, which pins the wording of the refusal.
 */
#include "app/src/state/app_state.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/testing/errors.h"

namespace lumadrift::app {
namespace {

using test_support::error_of;

TEST(GenerationGuard, ARegisteredConversationRefusesASecondStartUntilItsTurnEnds) {
  // The other handles stay null, as the guard reads just `active_generations`.
  AppState state;
  state.active_generations = std::make_shared<GenerationRegistry>();
  auto& registry = state.active_generations;

  EXPECT_NO_THROW(ensure_no_generation(state, ""));
  {
    auto lease = GenerationRegistry::try_start(registry, "A");
    EXPECT_EQ(error_of([&] { ensure_no_generation(state, "A"); }),
              "A generation is already running for this conversation");
    EXPECT_NO_THROW(ensure_no_generation(state, "B"));
    EXPECT_EQ(error_of([&] { (void)GenerationRegistry::try_start(registry, "A"); }),
              "A generation is already running for this conversation");

    // A stopped turn counts as running until it has removed its own token.
    EXPECT_TRUE(registry->cancel("A"));
    EXPECT_TRUE(lease.token().is_cancelled());
    EXPECT_TRUE(registry->is_running("A"));
  }
  // The lease's destructor ran at the brace above and removed the entry, so there is nothing left
  // to cancel either.
  EXPECT_NO_THROW(ensure_no_generation(state, "A"));
  EXPECT_FALSE(registry->cancel("A"));
}

TEST(GenerationGuard, AnOldTurnsCleanUpLeavesANewerTurnsToken) {
  auto registry = std::make_shared<GenerationRegistry>();
  auto first = GenerationRegistry::try_start(registry, "A");
  // The conversation is deleted while its turn runs: the entry goes, the token is cancelled.
  EXPECT_TRUE(registry->take_and_cancel("A"));
  EXPECT_TRUE(first.token().is_cancelled());
  // Succeeds although `first` is still unreleased, because its entry has already been taken out.
  auto second = GenerationRegistry::try_start(registry, "A");

  first.release();  // the first turn ends late
  EXPECT_TRUE(registry->is_running("A"));
  EXPECT_TRUE(registry->cancel("A"));
  EXPECT_TRUE(second.token().is_cancelled());
  second.release();
  EXPECT_EQ(registry->size(), 0u);
}

TEST(GenerationGuard, ConcurrentStartsOfOneConversationLetExactlyOneThrough) {
  auto registry = std::make_shared<GenerationRegistry>();
  std::atomic<int> started{0};
  // Sized up front so that a thread writes its own slot without a lock. The winning lease also
  // outlives the threads; were it dropped at once, a later thread could start too and the count
  // would pass 1.
  std::vector<GenerationRegistry::Lease> leases(16);
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      try {
        leases[i] = GenerationRegistry::try_start(registry, "same");
        ++started;
      } catch (const Error&) {
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(registry->size(), 1u);
}

}  // namespace
}  // namespace lumadrift::app
