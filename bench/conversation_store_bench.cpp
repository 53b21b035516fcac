// Conversation store on a generated database of 10,000 conversations and 500,000 messages (see
// conversation_store_data.h): the conversation list, the active path of a 2,000-message branch, a
// two-word history search with snippets, the most frequent word's search beside the rarest word's,
// storing a message with its index row, and the full-text rebuild of all messages.
//
// The database lives in the temporary folder (TMPDIR); where that is a disk, every commit waits for
// a flush, which dominates the single-message write.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/src/db/conversations.h"
#include "app/src/db/messages.h"
#include "app/src/search/fts.h"
#include "app/src/search/postings/postings.h"
#include "app/src/search/rebuild/fts_rebuild.h"
#include "app/src/search/rebuild/postings_build.h"
#include "bench/conversation_store_data.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"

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

double median(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

template <typename Call>
double elapsed_ms(Call&& call) {
  const auto t0 = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// First, so the index exists for the searches: the rebuild of every message, from an unmarked file.
// Then the first searches right after it, as the first start after an upgrade meets them:
// "after_rebuild_search_ms" the most frequent word, "after_rebuild_two_words_ms" the two most
// frequent, and "postings_terms" the terms whose postings the rebuild left complete.
void BM_FullTextRebuild(benchmark::State& state) {
  auto& d = data();
  for (auto _ : state) {
    d.db().main().execute("DELETE FROM settings WHERE key = 'fts_backfilled'");
    db::backfill_fts(d.db());
  }
  state.counters["messages"] =
      static_cast<double>(d.db().main().query_value<int64_t>("SELECT COUNT(*) FROM messages_fts").value_or(0));
  state.counters["postings_terms"] = static_cast<double>(
      d.db().main().query_value<int64_t>("SELECT COUNT(*) FROM fts_posting_terms WHERE built_to IS NULL").value_or(0));
  state.counters["after_rebuild_search_ms"] =
      elapsed_ms([&] { benchmark::DoNotOptimize(db::search_messages(d.db(), d.word(0), 20, 0)); });
  state.counters["after_rebuild_two_words_ms"] =
      elapsed_ms([&] { benchmark::DoNotOptimize(db::search_messages(d.db(), d.word(0) + " " + d.word(1), 20, 0)); });
  // A search of a frequent word without postings starts their build beside the benchmarks after it.
  db::wait_for_postings_build(d.db());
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

// The first page as the index alone ranks it (its bm25 kept in a bounded top-N, joined to the
// messages): what the search answers, computed the way it was before frequent terms had postings.
size_t index_ranked_page(const std::string& query) {
  auto words = lumadrift::app::searchable_query_words(query);
  auto conn = data().db().main().acquire();
  auto st = conn->query(
      "SELECT m.id FROM (SELECT rowid AS fts_row, message_id, bm25(messages_fts) AS score FROM messages_fts WHERE "
      "messages_fts MATCH ? ORDER BY score, fts_row LIMIT 20) fts CROSS JOIN messages m ON m.id = fts.message_id "
      "LEFT JOIN conversations c ON c.id = m.conversation_id WHERE m.deleted_at IS NULL AND (c.id IS NULL OR "
      "c.deleted_at IS NULL) ORDER BY fts.score, fts.fts_row LIMIT 20",
      lumadrift::app::fts_match_expression(words));
  size_t n = 0;
  while (st.step()) ++n;
  return n;
}

// Searches timed in the half-built state below, each from that state laid afresh.
constexpr int kHalfBuiltSearches = 7;

// A fresh store (the index built, no postings yet), as the first start after an upgrade finds it.
// "no_postings_first_search_ms": the most frequent word's first search before its postings exist
// (the index answers, and the search schedules the build), beside "index_only_ms", the same page
// ranked by the index alone in the same run, and "built_by_first_search_ms", the first search as it
// was when it built its word's postings before answering. Then the background build as the start-up pass starts
// it (a sample of the index, then every frequent term, most frequent first), run here without its
// pauses for writers so its own work is timed: "build_ms" in all, "sample_and_first_batch_ms" the
// sample of the index with the first batch, "longest_batch_ms" the longest batch after it (one write
// transaction each), "batches", "terms" built, and "two_terms_ms" / "ten_terms_ms" until the two / ten
// most frequent were. Before it, the same searches once the two most frequent words' postings hold
// half their rows, each timed kHalfBuiltSearches times from that state: "half_built_search_ms" and
// "half_built_two_words_ms" the first of each, "half_built_search_median_ms" and
// "half_built_two_words_median_ms" their medians, which are the figures judged (one search is at
// the mercy of the machine's load).
// Last, the first searches once it is done: "first_search_ms" the most frequent word,
// "first_two_words_ms" the two most frequent.
void BM_FirstSearchOnAFreshStore(benchmark::State& state) {
  auto& d = data();
  ensure_index();
  const std::string frequent = d.word(0);
  const std::string two = d.word(0) + " " + d.word(1);
  for (auto _ : state) {
    db::wait_for_postings_build(d.db());
    {
      auto conn = d.db().main().acquire();
      lumadrift::app::clear_postings(*conn);
    }
    state.counters["index_only_ms"] = elapsed_ms([&] { benchmark::DoNotOptimize(index_ranked_page(frequent)); });
    // The reference of the previous way: the first search built its word's postings before it
    // answered (the same work, here in batches on the caller's thread).
    state.counters["built_by_first_search_ms"] = elapsed_ms([&] {
      {
        auto conn = d.db().main().acquire();
        lumadrift::app::track_frequent_terms(*conn, {frequent});
      }
      benchmark::DoNotOptimize(db::search_messages(d.db(), frequent, 20, 0));
    });
    {
      auto conn = d.db().main().acquire();
      lumadrift::app::clear_postings(*conn);
    }
    state.counters["no_postings_first_search_ms"] =
        elapsed_ms([&] { benchmark::DoNotOptimize(db::search_messages(d.db(), frequent, 20, 0)); });
    // The search has started a build with the program's pauses: it is let end, and timed afresh.
    db::wait_for_postings_build(d.db());
    // The two most frequent words' postings built to half their rows: the searches rank the built
    // half from them and ask the index for the rest. A search there asks for its words' build, which
    // moves their marks on, so every search is timed from the same state laid afresh once the build
    // it started has ended.
    const auto halve = [&] {
      db::wait_for_postings_build(d.db());
      auto conn = d.db().main().acquire();
      lumadrift::app::clear_postings(*conn);
      for (const auto& word : {d.word(0), d.word(1)}) {
        const auto term = *lumadrift::app::single_index_term(*conn, word);
        const auto all = conn->query_value<int64_t>("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH ?",
                                                    lumadrift::app::fts_match_expression({term}))
                             .value_or(0);
        while (conn->query_value<int64_t>("SELECT rows FROM fts_posting_terms WHERE term = ?", term).value_or(0) <
               all / 2) {
          lumadrift::app::build_postings_batch(*conn, term, 4096);
        }
      }
    };
    std::vector<double> half_one;
    std::vector<double> half_two;
    for (int i = 0; i < kHalfBuiltSearches; ++i) {
      halve();
      half_one.push_back(elapsed_ms([&] { benchmark::DoNotOptimize(db::search_messages(d.db(), frequent, 20, 0)); }));
      halve();
      half_two.push_back(elapsed_ms([&] { benchmark::DoNotOptimize(db::search_messages(d.db(), two, 20, 0)); }));
    }
    state.counters["half_built_search_ms"] = half_one.front();
    state.counters["half_built_two_words_ms"] = half_two.front();
    state.counters["half_built_search_median_ms"] = median(half_one);
    state.counters["half_built_two_words_median_ms"] = median(half_two);
    db::wait_for_postings_build(d.db());
    {
      auto conn = d.db().main().acquire();
      lumadrift::app::clear_postings(*conn);
    }
    // The first interval holds the sample (reads only, a statement per row) and the first batch.
    double longest = 0;
    double first_interval = -1;
    double two_terms = 0;
    double ten_terms = 0;
    int64_t batches = 0;
    const auto build_start = std::chrono::steady_clock::now();
    auto batch_start = build_start;
    db::PostingsBuildOptions options;
    options.yield_to_writers = false;
    options.after_batch = [&] {
      const auto now = std::chrono::steady_clock::now();
      const double interval = std::chrono::duration<double, std::milli>(now - batch_start).count();
      if (first_interval < 0) {
        first_interval = interval;
      } else {
        longest = std::max(longest, interval);
      }
      ++batches;
      if (two_terms == 0 &&
          d.db().main().query_value<int64_t>("SELECT COUNT(*) FROM fts_posting_terms WHERE built_to IS NULL") >= 2) {
        two_terms = std::chrono::duration<double, std::milli>(now - build_start).count();
      }
      if (ten_terms == 0 &&
          d.db().main().query_value<int64_t>("SELECT COUNT(*) FROM fts_posting_terms WHERE built_to IS NULL") >= 10) {
        ten_terms = std::chrono::duration<double, std::milli>(now - build_start).count();
      }
      batch_start = std::chrono::steady_clock::now();
    };
    state.counters["build_ms"] = elapsed_ms([&] {
      db::build_postings_in_background(d.db(), {}, true, options);
      db::wait_for_postings_build(d.db());
    });
    state.counters["longest_batch_ms"] = longest;
    state.counters["sample_and_first_batch_ms"] = first_interval;
    state.counters["two_terms_ms"] = two_terms;
    state.counters["ten_terms_ms"] = ten_terms;
    state.counters["batches"] = static_cast<double>(batches);
    state.counters["terms"] =
        static_cast<double>(d.db().main().query_value<int64_t>("SELECT COUNT(*) FROM fts_posting_terms").value_or(0));
    state.counters["first_search_ms"] =
        elapsed_ms([&] { benchmark::DoNotOptimize(db::search_messages(d.db(), frequent, 20, 0)); });
    state.counters["first_two_words_ms"] =
        elapsed_ms([&] { benchmark::DoNotOptimize(db::search_messages(d.db(), two, 20, 0)); });
  }
}
BENCHMARK(BM_FirstSearchOnAFreshStore)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two words by frequency rank: rank 150 and 300 (thousands of messages each), ranks 3 and 8 (tens of
// thousands together), the two most frequent (hundreds of thousands together), the slow end of
// ranking, and the most frequent beside one of rank 5,000 (hundreds of messages). "first_search_ms" is
// the query's first call (the postings were built in the background above), untimed otherwise;
// "index_only_ms" is the same page ranked by the index alone, in the same run.
void BM_SearchTwoWords(benchmark::State& state) {
  auto& d = data();
  ensure_index();
  const std::string query =
      d.word(static_cast<size_t>(state.range(0))) + " " + d.word(static_cast<size_t>(state.range(1)));
  // The benchmark function runs more than once (the first run sizes the iterations): only the very
  // first search of the query is its first.
  db::wait_for_postings_build(d.db());
  static std::map<std::string, double> first_ms;
  if (!first_ms.contains(query)) first_ms[query] = elapsed_ms([&] { db::search_messages(d.db(), query, 20, 0); });
  const double first = first_ms[query];
  size_t n = 0;
  for (auto _ : state) n = db::search_messages(d.db(), query, 20, 0).size();
  state.counters["hits"] = static_cast<double>(n);
  state.counters["first_search_ms"] = first;
  state.counters["index_only_ms"] = elapsed_ms([&] { benchmark::DoNotOptimize(index_ranked_page(query)); });
}
BENCHMARK(BM_SearchTwoWords)
    ->Args({150, 300})
    ->Args({3, 8})
    ->Args({0, 1})
    ->Args({0, 5000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The most frequent word (in nearly every message) beside the rarest word found in any, in one run,
// each the median of its calls, and the frequent word's page ranked by the index alone
// ("frequent_index_only_ms", as before its postings). Two bare first pages of the frequent word (row
// ids only: no join, no snippets) stand beside them: "frequent_rank_only_ms" ordered by the index's
// rank, which sorts every match, and "frequent_bm25_top_n_ms" by the same score written out, which
// the engine keeps in a bounded top-N: the floor of ranking inside the index.
void BM_SearchFrequentBesideRarest(benchmark::State& state) {
  auto& d = data();
  ensure_index();
  const std::string frequent = d.word(0);
  const auto matches = [&](const std::string& word) {
    return d.db()
        .main()
        .query_value<int64_t>("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH ?", '"' + word + '"')
        .value_or(0);
  };
  // The rarest word that occurs at all (the last ranks of the vocabulary may be drawn by no text).
  size_t rare_rank = d.vocabulary_size() - 1;
  while (rare_rank > 0 && matches(d.word(rare_rank)) == 0) --rare_rank;
  const std::string rarest = d.word(rare_rank);
  const auto search = [&](const std::string& query) {
    return [&d, query] { benchmark::DoNotOptimize(db::search_messages(d.db(), query, 20, 0)); };
  };
  const auto first_page_ids = [&](const char* order) {
    return [&d, &frequent, order] {
      auto conn = d.db().main().acquire();
      auto st = conn->query(
          fmt::format("SELECT rowid FROM messages_fts WHERE messages_fts MATCH ? ORDER BY {} LIMIT 20", order),
          '"' + frequent + '"');
      while (st.step()) benchmark::DoNotOptimize(st.get<int64_t>(0));
    };
  };
  std::vector<double> frequent_ms;
  std::vector<double> rarest_ms;
  std::vector<double> floor_ms;
  std::vector<double> top_n_ms;
  std::vector<double> index_only_ms;
  db::wait_for_postings_build(d.db());
  for (auto _ : state) {
    frequent_ms.push_back(elapsed_ms(search(frequent)));
    index_only_ms.push_back(elapsed_ms([&] { benchmark::DoNotOptimize(index_ranked_page(frequent)); }));
    rarest_ms.push_back(elapsed_ms(search(rarest)));
    floor_ms.push_back(elapsed_ms(first_page_ids("rank")));
    top_n_ms.push_back(elapsed_ms(first_page_ids("bm25(messages_fts)")));
  }
  state.counters["frequent_ms"] = median(frequent_ms);
  state.counters["rarest_ms"] = median(rarest_ms);
  state.counters["frequent_index_only_ms"] = median(index_only_ms);
  state.counters["frequent_rank_only_ms"] = median(floor_ms);
  state.counters["frequent_bm25_top_n_ms"] = median(top_n_ms);
  state.counters["frequent_matches"] = static_cast<double>(matches(frequent));
  state.counters["rarest_matches"] = static_cast<double>(matches(rarest));
}
BENCHMARK(BM_SearchFrequentBesideRarest)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

struct WriteTimes {
  double median_us = 0;
  double median_cpu_us = 0;
};

// Stores the text as a new message `n` times, each call timed on its own (wall clock and this
// thread's processor time), the medians of the calls.
WriteTimes create_messages(const std::string& content, size_t n) {
  auto& d = data();
  lumadrift::app::models::CreateMessageRequest req;
  req.conversation_id = d.small_conversation();
  req.sender_type = "user";
  req.content = content;
  std::vector<double> us;
  std::vector<double> cpu_us;
  for (size_t i = 0; i < n; ++i) {
    const double c0 = thread_cpu_us();
    const auto t0 = std::chrono::steady_clock::now();
    db::create_message(d.db(), req);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    cpu_us.push_back(thread_cpu_us() - c0);
  }
  return {median(us), median(cpu_us)};
}

void BM_CreateMessage(benchmark::State& state) {
  const std::string content = "a new message with a few words about " + data().word(42) + " and " + data().word(4242);
  WriteTimes t;
  for (auto _ : state) t = create_messages(content, 300);
  state.counters["median_us"] = t.median_us;
  state.counters["median_cpu_us"] = t.median_cpu_us;
}
BENCHMARK(BM_CreateMessage)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// After the searches above: a message of the words that now have postings of their own (ranks 0, 1,
// 3, 8, 150, 300), each of them kept by the write; then, as the reference in the same run, the same
// message once the postings are dropped ("without_postings_"). The processor time shows the work;
// the wall clock is mostly the commit's flush.
void BM_CreateMessageOfFrequentWords(benchmark::State& state) {
  static const size_t kRanks[] = {0, 1, 3, 8, 150, 300, 42, 4242};
  std::string content;
  for (size_t i = 0; i < 40; ++i) content += data().word(kRanks[i % std::size(kRanks)]) + " ";
  WriteTimes with;
  WriteTimes without;
  for (auto _ : state) {
    with = create_messages(content, 200);
    {
      auto conn = data().db().main().acquire();
      lumadrift::app::clear_postings(*conn);
    }
    without = create_messages(content, 200);
  }
  state.counters["median_us"] = with.median_us;
  state.counters["median_cpu_us"] = with.median_cpu_us;
  state.counters["without_postings_median_us"] = without.median_us;
  state.counters["without_postings_median_cpu_us"] = without.median_cpu_us;
}
BENCHMARK(BM_CreateMessageOfFrequentWords)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
