// RwLock, MutexSlot and Semaphore.
#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/runtime/mutex_slot.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/rw_lock.h"
#include "platform/runtime/semaphore.h"

namespace lumadrift::runtime {
namespace {

using namespace std::chrono_literals;

TEST(RwLock, ReadersShareAndWritersExclude) {
  RwLock<std::map<std::string, int>> lock;
  lock.write()->emplace("a", 1);

  // Two readers inside their guards at the same time: only possible if reads are shared.
  std::latch both_reading(2);
  auto reader = [&] {
    auto guard = lock.read();
    both_reading.arrive_and_wait();
    return guard->at("a");
  };
  auto first = spawn(reader);
  auto second = spawn(reader);
  EXPECT_EQ(first.join_for(30s), 1);
  EXPECT_EQ(second.join_for(30s), 1);

  // A writer waits for a reader to leave.
  std::optional<RwLock<std::map<std::string, int>>::ReadGuard> held(lock.read());
  std::atomic<bool> wrote = false;
  auto writer = spawn([&] {
    (*lock.write())["a"] = 2;
    wrote = true;
  });
  EXPECT_FALSE(writer.join_for(10ms));
  EXPECT_FALSE(wrote.load());
  held.reset();
  writer.join();
  EXPECT_EQ(lock.read()->at("a"), 2);
}

TEST(MutexSlot, AHolderThatThrowsPoisonsTheSlot) {
  MutexSlot<int> slot(1);
  *slot.lock() = 2;  // an ordinary holder leaves it usable
  EXPECT_EQ(*slot.lock(), 2);

  EXPECT_THROW(
      {
        auto guard = slot.lock();
        *guard = 3;
        throw std::runtime_error("half-way");
      },
      std::runtime_error);
  EXPECT_TRUE(slot.is_broken());
  try {
    slot.lock();
    ADD_FAILURE() << "lock() on a broken slot must throw";
  } catch (const PoisonedError& e) {
    EXPECT_EQ(e.message(), "poisoned");
  }
  // Still poisoned the second time, and from another thread.
  EXPECT_THROW(spawn([&] { slot.lock(); }).join(), PoisonedError);
}

TEST(MutexSlot, TryLockNeverWaitsForAHolder) {
  MutexSlot<int> slot(1);
  {
    auto held = slot.lock();
    // Another thread's try finds it held and answers at once.
    EXPECT_FALSE(spawn([&] { return slot.try_lock().has_value(); }).join());
  }
  {
    auto guard = slot.try_lock();
    ASSERT_TRUE(guard);
    **guard = 5;
  }
  EXPECT_EQ(*slot.lock(), 5);  // released by the guard that try_lock handed out
  EXPECT_THROW(
      {
        auto guard = slot.try_lock();
        throw std::runtime_error("half-way");
      },
      std::runtime_error);
  EXPECT_THROW(slot.try_lock(), PoisonedError);
}

TEST(MutexSlot, GuardsTakenDuringUnwindingOrMarkedBroken) {
  // A guard both taken and released while one exception is already in flight is a normal holder.
  MutexSlot<int> cleanup_slot;
  struct Cleanup {
    MutexSlot<int>& slot;
    ~Cleanup() { *slot.lock() += 1; }
  };
  try {
    Cleanup cleanup{cleanup_slot};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(cleanup_slot.is_broken());
  EXPECT_EQ(*cleanup_slot.lock(), 1);

  MutexSlot<int> marked;
  marked.lock().mark_broken();
  EXPECT_THROW(marked.lock(), PoisonedError);
}

TEST(Semaphore, LimitsHoldersAndWakesOnRelease) {
  Semaphore semaphore(2);
  auto a = semaphore.acquire();
  auto b = semaphore.try_acquire();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(semaphore.try_acquire());

  auto waiter = spawn([&] { return semaphore.acquire().has_value(); });
  EXPECT_FALSE(waiter.join_for(10ms));
  a.reset();  // the permit gives its slot back
  EXPECT_EQ(waiter.join_for(30s), true);
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST(Semaphore, AcquireWakesOnCancelAndPermitsOutliveTheSemaphore) {
  std::optional<Semaphore::Permit> permit;
  {
    Semaphore semaphore(1);
    permit = semaphore.acquire();
    CancellationToken token;
    std::jthread canceller([token] { token.cancel(); });
    EXPECT_FALSE(semaphore.acquire(&token));
  }
  permit.reset();  // releases into the state it shares, not into a destroyed object
}

}  // namespace
}  // namespace lumadrift::runtime
