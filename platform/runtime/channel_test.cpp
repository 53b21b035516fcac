/*
 * Drives both channel kinds through values, closing, time-outs and cancellation, with spawned
 * tasks or a second thread at the other end. One-shot receives report how they ended in a status,
 * while unbounded ones give nullopt for every ending without a value. A channel end is dropped by
 * moving it into a local that dies at its closing brace.
 */
#include "platform/runtime/channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/runtime.h"

namespace lumadrift::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Oneshot, DeliversAValueAcrossThreads) {
  auto [tx, rx] = oneshot<std::unique_ptr<std::string>>();
  // The lambda is mutable because a one-shot send() moves the state out of its sender.
  auto task = spawn([tx = std::move(tx)]() mutable { return tx.send(std::make_unique<std::string>("hi")); });
  auto result = rx.recv();
  ASSERT_EQ(result.status, RecvStatus::Value);
  EXPECT_EQ(**result.value, "hi");
  EXPECT_TRUE(task.join());
  // The value is received once.
  EXPECT_EQ(rx.recv().status, RecvStatus::Closed);
}

TEST(Oneshot, ClosedWhenTheSenderIsDroppedUnsent) {
  auto [tx, rx] = oneshot<int>();
  // recv() blocks until the captured sender is destroyed, so the result does not depend on when
  // that happens.
  spawn([tx = std::move(tx)] {}).join();
  EXPECT_EQ(rx.recv().status, RecvStatus::Closed);
}

TEST(Oneshot, SendFailsWhenTheReceiverIsGoneOrAfterASend) {
  auto [tx, rx] = oneshot<int>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));

  auto [tx2, rx2] = oneshot<int>();
  EXPECT_TRUE(tx2.send(1));
  // The first send gave up the sender's state, so this one fails without touching the stored 1.
  EXPECT_FALSE(tx2.send(2));
  EXPECT_EQ(rx2.recv().value, 1);
}

TEST(Oneshot, TimesOutAndIsCancelled) {
  auto [tx, rx] = oneshot<int>();
  auto timed_out = rx.recv(nullptr, 1ms);
  EXPECT_EQ(timed_out.status, RecvStatus::TimedOut);
  EXPECT_FALSE(timed_out.value);

  CancellationToken token;
  std::jthread canceller([token] { token.cancel(); });
  EXPECT_EQ(rx.recv(&token, 1h).status, RecvStatus::Cancelled);
  EXPECT_EQ(rx.recv(&token).status, RecvStatus::Cancelled);

  // The channel still works for a receive without the token.
  EXPECT_TRUE(tx.send(5));
  EXPECT_EQ(rx.recv(nullptr, 1h).value, 5);
}

TEST(Unbounded, KeepsOrderAndClosesWhenEverySenderIsGone) {
  auto [tx, rx] = unbounded<int>();
  std::vector<JoinHandle<void>> producers;
  for (int p = 0; p < 4; ++p) {
    producers.push_back(spawn([tx, p] {
      for (int i = 0; i < 1000; ++i) tx.send(p * 1000 + i);
    }));
  }
  // Otherwise the sender count never reaches zero and the loop below blocks after the last value.
  tx = Sender<int>();  // drop the original: only the producers' copies remain

  std::vector<int> last(4, -1);
  int count = 0;
  while (auto value = rx.recv()) {
    const int p = *value / 1000;
    // A value encodes its producer and position: 2005 is item 5 of producer 2. Order holds only
    // within one producer, and starting at -1 lets item 0 pass.
    EXPECT_GT(*value % 1000, last[p]) << "producer " << p << " reordered";
    last[p] = *value % 1000;
    ++count;
  }
  EXPECT_EQ(count, 4000);
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(Unbounded, DrainsQueuedValuesAfterTheSendersAreGone) {
  auto [tx, rx] = unbounded<std::string>();
  tx.send("a");
  tx.send("b");
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.recv(), "a");
  EXPECT_EQ(rx.recv_for(1h), "b");
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Unbounded, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = unbounded<int>();
  auto copy = tx;
  EXPECT_TRUE(copy.send(1));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(2));
  EXPECT_FALSE(copy.send(3));
}

TEST(Unbounded, RecvWakesOnCancelAndRecvForTimesOut) {
  auto [tx, rx] = unbounded<int>();
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  EXPECT_EQ(rx.recv_for(1ms), std::nullopt);

  CancellationToken token;
  std::jthread canceller([token] { token.cancel(); });
  // The queue is empty and tx is alive, so only the cancel can end this wait.
  EXPECT_EQ(rx.recv(&token), std::nullopt);
  // A cancelled consumer stops even with values queued.
  tx.send(1);
  EXPECT_EQ(rx.recv(&token), std::nullopt);
  // The cancelled receive left the 1 queued.
  EXPECT_EQ(rx.recv(), 1);
}

}  // namespace
}  // namespace lumadrift::runtime
