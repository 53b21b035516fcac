#include "platform/shell/fetch/network_memory_limit.h"

#include <gtest/gtest.h>

namespace lumadrift::shell {
namespace {

constexpr uint64_t kMb = uint64_t{1} << 20;
const ChildProcess kMain{100, 1};
const ChildProcess kOwn{200, 2};

NetworkProcessSample main_at(uint64_t mb) { return {kMain, true, mb * kMb}; }
NetworkProcessSample own_at(uint64_t mb) { return {kOwn, false, mb * kMb}; }

TEST(NetworkMemoryLimit, CountsWhatTheNetworkProcessesGrewBySinceTheRendersBeganAndThePagesWhole) {
  const ChildProcess page{300, 3};
  NetworkMemoryLimit limit(512 * kMb, 3);
  // The main view's process starts at 300 MB of its own: only what it takes on counts.
  EXPECT_FALSE(limit.measure({main_at(300), own_at(10)}, 1).end_renders);
  EXPECT_FALSE(limit.measure({main_at(500), own_at(300)}, 1).end_renders);  // 200 + 290
  // A page let go of 400 MB: the next growth counts from there.
  EXPECT_FALSE(limit.measure({main_at(100), own_at(10)}, 1).end_renders);
  EXPECT_FALSE(limit.measure({main_at(600), own_at(10)}, 1).end_renders);  // 500
  // The fetch page's own process counts whole, beside what the network processes took on for it.
  EXPECT_TRUE(limit.measure({main_at(600), own_at(10), {page, true, 20 * kMb, true}}, 1).end_renders);
}

TEST(NetworkMemoryLimit, EachRunningRenderBringsTheLimitsWorthOfRoom) {
  const ChildProcess first{300, 3}, second{301, 3};
  const auto pages = [&](uint64_t mb) {
    return std::vector<NetworkProcessSample>{main_at(0), {first, true, mb * kMb, true}, {second, true, mb * kMb, true}};
  };
  // Two pages of 300 MB fetched side by side fit two renders' room, not one's.
  EXPECT_FALSE(NetworkMemoryLimit(512 * kMb, 3).measure(pages(300), 2).end_renders);
  EXPECT_TRUE(NetworkMemoryLimit(512 * kMb, 3).measure(pages(300), 1).end_renders);
  EXPECT_TRUE(NetworkMemoryLimit(512 * kMb, 3).measure(pages(600), 2).end_renders);
}

TEST(NetworkMemoryLimit, EndsTheRendersOnceAndThenOnlyAProcessOfTheFetchViewsThatStaysOver) {
  struct Case {
    const char* what;
    uint64_t main_after, own_after;
    bool own_ended;
  } cases[] = {
      {"both let go", 0, 10, false},
      {"the main view's stays over", 900, 10, false},
      {"the fetch views' own stays over", 0, 900, true},
  };
  for (const auto& c : cases) {
    NetworkMemoryLimit limit(512 * kMb, 3);
    (void)limit.measure({main_at(0), own_at(0)}, 1);
    const auto over = limit.measure({main_at(600), own_at(600)}, 1);
    EXPECT_TRUE(over.end_renders) << c.what;
    EXPECT_TRUE(over.to_end.empty()) << c.what;
    // While it drains, nothing more is ended, renders included.
    for (int round = 1; round < 3; ++round) {
      const auto again = limit.measure({main_at(c.main_after), own_at(c.own_after)}, 1);
      EXPECT_FALSE(again.end_renders || !again.to_end.empty()) << c.what << " round " << round;
      EXPECT_EQ(limit.draining(), c.main_after > 512 || c.own_after > 512) << c.what;
    }
    const auto last = limit.measure({main_at(c.main_after), own_at(c.own_after)}, 0);
    EXPECT_EQ(last.to_end, c.own_ended ? std::vector{kOwn} : std::vector<ChildProcess>{}) << c.what;
    EXPECT_FALSE(limit.draining()) << c.what;
  }
}

TEST(NetworkMemoryLimit, AProcessStartedAgainUnderTheSameIdCountsFromItsOwnStart) {
  NetworkMemoryLimit limit(512 * kMb, 3);
  (void)limit.measure({own_at(0)}, 1);
  const ChildProcess again{kOwn.pid, kOwn.start_ticks + 1};
  EXPECT_FALSE(limit.measure({{again, false, 600 * kMb}}, 1).end_renders);
  EXPECT_TRUE(limit.measure({{again, false, 1200 * kMb}}, 1).end_renders);
}

}  // namespace
}  // namespace lumadrift::shell
