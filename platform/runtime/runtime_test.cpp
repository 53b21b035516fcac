#include "platform/runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/timers.h"
#include "platform/runtime/worker_group.h"

namespace lumadrift::runtime {
namespace {

using namespace std::chrono_literals;

// Failure guard only: long enough never to fire on a loaded machine.
constexpr auto kGuard = 30s;

TEST(TaskPool, JoinDeliversValuesAndExceptions) {
  auto value = spawn([] { return std::string("forty-two"); });
  auto nothing = spawn_blocking([] {});
  auto failing = spawn([]() -> int { throw std::runtime_error("boom"); });
  auto failing_error = spawn_blocking([] { throw Error("disk gone"); });

  EXPECT_EQ(value.join(), "forty-two");
  EXPECT_NO_THROW(nothing.join());
  EXPECT_THROW(
      {
        try {
          failing.join();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "boom");
          throw;
        }
      },
      std::runtime_error);
  try {
    failing_error.join();
    ADD_FAILURE() << "expected the task's Error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "disk gone");
  }
  // A handle is consumed by join.
  EXPECT_FALSE(value.valid());
  EXPECT_THROW(value.join(), Error);
}

TEST(TaskPool, JoinForAndTimeoutReturnEmptyWhileRunningThenTheResult) {
  std::latch release(1);
  auto task = spawn([&] {
    release.wait();
    return 7;
  });
  auto void_task = spawn([&] { release.wait(); });

  EXPECT_EQ(task.join_for(1ms), std::nullopt);
  EXPECT_FALSE(void_task.join_for(1ms));
  EXPECT_EQ(timeout(1ms, task), std::nullopt);
  EXPECT_FALSE(task.is_finished());

  // A cancelled token ends the wait early even with a long limit.
  CancellationToken token;
  token.cancel();
  EXPECT_EQ(timeout(kGuard, task, &token), std::nullopt);
  EXPECT_TRUE(task.valid());

  release.count_down();
  EXPECT_EQ(task.join_for(kGuard), 7);
  EXPECT_TRUE(void_task.join_for(kGuard));
}

TEST(TaskPool, TimeoutRethrowsAFinishedTasksException) {
  auto task = spawn([]() -> int { throw Error("bad"); });
  EXPECT_THROW(timeout(kGuard, task), Error);
}

TEST(TaskPool, DetachedTasksRunAndTheirExceptionsAreSwallowed) {
  std::latch done(2);
  spawn([&] {
    done.count_down();
    throw std::runtime_error("nobody listens");
  }).detach();
  {
    // Dropping the handle detaches too.
    auto dropped = spawn_blocking([&] {
      done.count_down();
      throw 42;
    });
  }
  done.wait();
  // The process is still here, and the pool still runs work.
  EXPECT_EQ(spawn([] { return 1; }).join(), 1);
}

TEST(TaskPool, GrowsWhileEveryWorkerIsBusy) {
  // Every task waits until all of them are running at once: this finishes only if the pool added a
  // thread for each, although it started with none.
  Runtime runtime(Runtime::Options{.max_workers = 64, .max_blocking = 64, .keep_alive = 10s});
  constexpr int kTasks = 48;
  std::latch all_running(kTasks);
  std::vector<JoinHandle<int>> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.push_back(runtime.spawn([&all_running, i] {
      all_running.arrive_and_wait();
      return i;
    }));
  }
  for (int i = 0; i < kTasks; ++i) {
    auto result = tasks[i].join_for(kGuard);
    ASSERT_TRUE(result.has_value()) << "task " << i << " never ran: the pool did not grow";
    EXPECT_EQ(*result, i);
  }
  EXPECT_GE(runtime.worker_count(), static_cast<std::size_t>(kTasks));
}

TEST(TaskPool, IdleWorkersExitAfterTheKeepAlive) {
  Runtime runtime(Runtime::Options{.max_workers = 8, .max_blocking = 8, .keep_alive = 1ms});
  std::latch both(2);
  auto a = runtime.spawn([&] { both.arrive_and_wait(); });
  auto b = runtime.spawn([&] { both.arrive_and_wait(); });
  a.join();
  b.join();
  for (auto waited = 0ms; runtime.worker_count() != 0 && waited < kGuard; waited += 5ms) sleep(5ms);
  EXPECT_EQ(runtime.worker_count(), 0u);
  // A pool that shrank to nothing starts again on the next task.
  EXPECT_EQ(runtime.spawn([] { return 3; }).join(), 3);
}

TEST(TaskPool, QueuesBeyondTheMaximumAndRunsEverything) {
  Runtime runtime(Runtime::Options{.max_workers = 2, .max_blocking = 1, .keep_alive = 10s});
  std::atomic<int> sum = 0;
  std::vector<JoinHandle<void>> tasks;
  for (int i = 1; i <= 100; ++i) tasks.push_back(runtime.spawn([&sum, i] { sum += i; }));
  for (int i = 1; i <= 10; ++i) tasks.push_back(runtime.spawn_blocking([&sum, i] { sum += i; }));
  for (auto& task : tasks) task.join();
  EXPECT_EQ(sum.load(), 5050 + 55);
  EXPECT_LE(runtime.worker_count(), 2u);
  EXPECT_LE(runtime.blocking_count(), 1u);
}

TEST(TaskPool, ShutdownRunsAcceptedTasksJoinsWorkersAndRefusesNewOnes) {
  Runtime runtime(Runtime::Options{.max_workers = 1, .max_blocking = 1, .keep_alive = 10s});
  std::latch started(1);
  std::latch release(1);
  std::atomic<int> ran = 0;
  auto first = runtime.spawn([&] {
    started.count_down();
    release.wait();
    ++ran;
  });
  started.wait();
  // Queued behind the busy single worker: shutdown must still run it.
  auto queued = runtime.spawn([&] { ++ran; });
  auto blocking = runtime.spawn_blocking([&] { ++ran; });

  std::atomic<bool> shutdown_returned = false;
  std::thread stopper([&] {
    runtime.shutdown();
    shutdown_returned = true;
  });
  // shutdown cannot return while the first task still runs; release it only now.
  EXPECT_FALSE(shutdown_returned.load());
  release.count_down();
  stopper.join();

  EXPECT_EQ(ran.load(), 3);
  EXPECT_TRUE(first.is_finished());
  EXPECT_TRUE(queued.is_finished());
  EXPECT_TRUE(blocking.is_finished());
  EXPECT_EQ(runtime.worker_count(), 0u);
  EXPECT_EQ(runtime.blocking_count(), 0u);
  EXPECT_THROW(runtime.spawn([] {}), Error);
  EXPECT_THROW(runtime.spawn_blocking([] {}), Error);
}

TEST(TaskPool, CapturesAreReleasedBeforeJoinReturns) {
  auto owned = std::make_shared<int>(5);
  std::weak_ptr<int> watch = owned;
  auto task = spawn([owned = std::move(owned)] { return *owned; });
  EXPECT_EQ(task.join(), 5);
  EXPECT_TRUE(watch.expired());
}

TEST(TaskPool, MoveOnlyBodiesAndResults) {
  auto input = std::make_unique<int>(9);
  auto task = spawn([input = std::move(input)] { return std::make_unique<int>(*input + 1); });
  EXPECT_EQ(*task.join(), 10);
}

}  // namespace
}  // namespace lumadrift::runtime

namespace lumadrift::runtime {
namespace {

// The group's workers read state of the caller's frame: leaving the frame, even by an exception,
// must wait for all of them; join reports a worker's failure after every worker has ended.
TEST(WorkerGroup, JoinsEveryWorkerBeforeItGoesAndReportsAFailure) {
  std::atomic<int> ended{0};
  try {
    WorkerGroup group(4, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++ended;
    });
    throw std::runtime_error("the caller fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ended.load(), 4);

  std::atomic<int> calls{0};
  WorkerGroup failing(3, [&] {
    if (calls.fetch_add(1) == 0) throw Error("first worker failed");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  EXPECT_THROW(failing.join(), Error);
  EXPECT_EQ(calls.load(), 3);
}

}  // namespace
}  // namespace lumadrift::runtime
