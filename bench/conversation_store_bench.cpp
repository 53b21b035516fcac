// Conversation store on a generated database of 10,000 conversations and 500,000 messages (see
// conversation_store_data.h): the conversation list, the active path of a 2,000-message branch, a
// two-word history search with snippets, storing a message with its index row, and the full-text
// rebuild of all messages.
//
// The database lives in the temporary folder (TMPDIR); where that is a disk, every commit waits for
// a flush, which dominates the single-message write.

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/src/db/conversations.h"
#include "app/src/db/fts.h"
#include "app/src/db/messages.h"
#include "bench/conversation_store_data.h"

namespace {

using lumadrift::bench::StoreData;
namespace db = lumadrift::app::db;

StoreData& data() {
  static std::unique_ptr<StoreData> instance = [] {
    const auto t0 = std::chrono::steady_clock::now();
    auto d = std::make_unique<StoreData>();
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    fmt::print(stderr, "generated 10,000 conversations and 500,000 messages in {:.0f} ms\n", ms);
    return d;
  }();
  return *instance;
}

void ensure_index() {
  static bool done = false;
  if (!done) {
    db::backfill_fts(data().db());
    done = true;
  }
}

// First, so the index exists for the searches: the rebuild of every message, from an unmarked file.
void BM_FullTextRebuild(benchmark::State& state) {
  auto& d = data();
  for (auto _ : state) {
    d.db().main().execute("DELETE FROM settings WHERE key = 'fts_backfilled'");
    db::backfill_fts(d.db());
  }
  state.counters["messages"] =
      static_cast<double>(d.db().main().query_value<int64_t>("SELECT COUNT(*) FROM messages_fts").value_or(0));
}
BENCHMARK(BM_FullTextRebuild)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ListConversations(benchmark::State& state) {
  auto& d = data();
  size_t n = 0;
  for (auto _ : state) n = db::list_conversations(d.db()).size();
  state.counters["conversations"] = static_cast<double>(n);
}
BENCHMARK(BM_ListConversations)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ActivePath2000(benchmark::State& state) {
  auto& d = data();
  size_t n = 0;
  for (auto _ : state)
    n = db::list_messages_by_conversation(d.db(), d.deep_conversation(), std::nullopt, std::nullopt).size();
  state.counters["messages"] = static_cast<double>(n);
}
BENCHMARK(BM_ActivePath2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two words by frequency rank: rank 150 and 300 (thousands of messages each), and two of the most
// frequent words (tens of thousands each), the slow end of ranking.
void BM_SearchTwoWords(benchmark::State& state) {
  auto& d = data();
  ensure_index();
  const std::string query =
      d.word(static_cast<size_t>(state.range(0))) + " " + d.word(static_cast<size_t>(state.range(1)));
  size_t n = 0;
  for (auto _ : state) n = db::search_messages(d.db(), query, 20, 0).size();
  state.counters["hits"] = static_cast<double>(n);
}
BENCHMARK(BM_SearchTwoWords)->Args({150, 300})->Args({3, 8})->Unit(benchmark::kMillisecond)->UseRealTime();

// Each call timed on its own; the counter "median_us" is the median of the calls.
void BM_CreateMessage(benchmark::State& state) {
  auto& d = data();
  lumadrift::app::models::CreateMessageRequest req;
  req.conversation_id = d.small_conversation();
  req.sender_type = "user";
  req.content = "a new message with a few words about " + d.word(42) + " and " + d.word(4242);
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    db::create_message(d.db(), req);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us.empty() ? 0.0 : us[us.size() / 2];
}
BENCHMARK(BM_CreateMessage)->Iterations(300)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
