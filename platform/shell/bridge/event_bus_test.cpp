/*
 * Emits events into an EventBus and reads them back as JSON batches, checking which entries are
 * queued, in what order and how they are split. An entry is a pair: the number given to listen,
 * then an object with the event, the listener's id and the payload. The last test walks a
 * DeliveryPacer through start, finish and reset.
 */
#include "platform/shell/bridge/event_bus.h"

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumadrift::shell {
namespace {

using nlohmann::json;

// Runs until take_batch yields nothing, so it leaves the bus empty.
std::vector<json> drain(EventBus& bus, size_t batch = 256) {
  std::vector<json> out;
  while (auto b = bus.take_batch(batch))
    for (auto& pair : json::parse(*b)) out.push_back(pair);
  return out;
}

TEST(EventBus, DeliversToEveryListenerInEmitOrder) {
  EventBus bus;
  uint64_t a = bus.listen("chat-stream", 7);
  uint64_t b = bus.listen("chat-complete", 8);
  uint64_t c = bus.listen("chat-stream", 9);
  EXPECT_NE(a, c);

  EXPECT_TRUE(bus.emit("chat-stream", json{{"n", 1}}));     // the queue was empty: schedule a drain
  EXPECT_FALSE(bus.emit("chat-complete", json{{"n", 2}}));  // already scheduled
  EXPECT_FALSE(bus.emit("nobody-listens", json{}));
  bus.emit("chat-stream", json{{"n", 3}});

  // Five entries: the first emit makes two (7 and 9), the second one (8), the unheard event none,
  // the last two. Taken two at a time they come as 2, 2 and 1.
  auto got = drain(bus, 2);  // several batches keep the order
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], json::array({7, {{"event", "chat-stream"}, {"id", a}, {"payload", {{"n", 1}}}}}));
  EXPECT_EQ(got[1][0], 9);
  EXPECT_EQ(got[2], json::array({8, {{"event", "chat-complete"}, {"id", b}, {"payload", {{"n", 2}}}}}));
  EXPECT_EQ(got[3][1]["payload"]["n"], 3);
  EXPECT_EQ(got[4][1]["id"], c);

  bus.unlisten("chat-stream", a);
  bus.unlisten("chat-stream", 12345);  // unknown: ignored
  bus.emit("chat-stream", json{{"n", 4}});
  got = drain(bus);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][0], 9);

  // Drops the listeners too: the next emit meets an empty queue yet returns false, as it queues
  // nothing.
  bus.clear();
  EXPECT_FALSE(bus.emit("chat-stream", json{}));
  EXPECT_FALSE(bus.take_batch());
}

TEST(EventBus, ConcurrentEmittersKeepEachThreadsOrder) {
  EventBus bus;
  bus.listen("e", 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) bus.emit("e", json{{"t", t}, {"i", i}});
    });
  for (auto& th : threads) th.join();
  // The next i expected from each thread; entries of different threads may interleave freely.
  std::vector<int> next(4, 0);
  auto got = drain(bus, 100);
  ASSERT_EQ(got.size(), 2000u);
  for (auto& pair : got) {
    int t = pair[1]["payload"]["t"], i = pair[1]["payload"]["i"];
    EXPECT_EQ(i, next[t]++);
  }
}

TEST(EventBus, InvalidUtf8InAPayloadDoesNotBreakTheBatch) {
  EventBus bus;
  bus.listen("e", 1);
  // The byte 0xff cannot occur in UTF-8, and the JSON library's default dump throws on it. The
  // expected ef bf bd is U+FFFD, the replacement character.
  bus.emit("e", json("bad \xff text"));
  auto got = drain(bus);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][1]["payload"], "bad \xef\xbf\xbd text");
}

TEST(EventBus, ABatchStopsAtItsByteBudgetButTakesAtLeastOneEntry) {
  EventBus bus;
  bus.listen("e", 1);
  bus.emit("e", std::string(100, 'a'));
  bus.emit("e", std::string(10, 'b'));
  bus.emit("e", std::string(10, 'c'));
  // SIZE_MAX takes the entry count out of play, so the 50 bytes alone limit the batch.
  auto first = bus.take_batch(SIZE_MAX, 50);  // the first entry alone is over the budget
  ASSERT_TRUE(first);
  ASSERT_EQ(json::parse(*first).size(), 1u);
  auto rest = bus.take_batch(SIZE_MAX, 200);
  ASSERT_TRUE(rest);
  EXPECT_LE(rest->size(), 200u);
  auto pairs = json::parse(*rest);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1][1]["payload"], std::string(10, 'c'));
  EXPECT_FALSE(bus.take_batch());
}

TEST(DeliveryPacer, OneDeliveryAtATimeAndANewPageIsNotHeldUpByTheOldOnes) {
  DeliveryPacer pacer;
  EXPECT_TRUE(pacer.may_start());
  uint64_t ticket = pacer.start();
  EXPECT_FALSE(pacer.may_start());  // however long the page takes
  EXPECT_TRUE(pacer.finish(ticket));
  EXPECT_TRUE(pacer.may_start());

  ticket = pacer.start();
  // Frees the slot while a ticket is still out, which makes that ticket stale.
  pacer.reset();
  EXPECT_TRUE(pacer.may_start());
  uint64_t fresh = pacer.start();
  EXPECT_FALSE(pacer.current(ticket));
  EXPECT_TRUE(pacer.current(fresh));
  EXPECT_FALSE(pacer.finish(ticket));  // the old page's evaluation ends late: the new one still runs
  EXPECT_FALSE(pacer.may_start());
  EXPECT_TRUE(pacer.finish(fresh));
  EXPECT_TRUE(pacer.may_start());
}

}  // namespace
}  // namespace lumadrift::shell
