// The helper of bench/store_scale.sh: lays a bench store (10,000 conversations and 500,000 messages,
// or the large one of 50,000 and 2.5 M; full-text index built) into a data folder once, and times the
// store's own queries that the bridge figures are compared with.
//   store_scale_fixture format [large]         the store's format; a kept folder of another format is rebuilt
//   store_scale_fixture build <folder> [large] writes <folder>/data.db, words.json and the format stamp
//   store_scale_fixture list <folder>        median times of the conversation listing, as records and
//                                            as the bridge's JSON text, and that text in pieces as the
//                                            bridge sends it (the first piece, all, their CPU time), in ms
//   store_scale_fixture search <folder> <q> median time of the store's own search for <q> (20 hits) and its
//                                            CPU time, in ms
//   store_scale_fixture titles <folder> <q> median time of the title search for <q> (5 conversations)
//                                            and its CPU time, in ms
//   store_scale_fixture halve <folder> <q>  forgets the postings, then builds each word's list of <q>
//                                            to half its rows (the search's half-built state); writes
//   store_scale_fixture complete <folder> <q> builds each word's list of <q> to the end (a halved store
//                                            with one word complete: the build's usual state, one list
//                                            at a time)
//   store_scale_fixture rank <folder> <q>   median time and CPU time of the ranking alone of <q> (20
//                                            rows), which starts no build: a halved store stays so
//   store_scale_fixture unmark <folder>      forgets that the full-text index was built, as in a store
//                                            of an older version: the next start rebuilds it
//   store_scale_fixture rebuild <folder>     unmarks, then runs the start-up's rebuild step with a
//                                            writer beside it; prints its time, CPU and the writer's waits,
//                                            and on stderr the rebuild's line of where its time went
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>

#include <fmt/format.h>

#include "platform/base/error.h"
#include "platform/log/logger.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/transaction.h"

#include "app/src/db/conversations.h"
#include "app/src/db/schema/schema.h"
#include "app/src/search/fts.h"
#include "app/src/search/postings/postings.h"
#include "app/src/search/rebuild/fts_rebuild.h"
#include "app/src/startup/startup_passes.h"
#include "bench/conversation_store_data.h"

namespace {

namespace fs = std::filesystem;
namespace db = lumadrift::app::db;

// Raised whenever the generated rows change; the schema version is part of the stamp as well.
constexpr int kFixtureFormat = 2;

// The large store: five times the conversations, each of the same size.
constexpr int kLargeFactor = 5;

std::string format_stamp(bool large) {
  return fmt::format("{}/{}{}", kFixtureFormat, lumadrift::app::kSchemaVersion, large ? "/large" : "");
}

double millis_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

int build(const fs::path& folder, bool large) {
  const auto t0 = std::chrono::steady_clock::now();
  lumadrift::bench::StoreDataOptions options;
  options.folder = folder;
  if (large) {
    options.conversations *= kLargeFactor;
    options.messages *= kLargeFactor;
  }
  lumadrift::bench::StoreData data(options);
  db::backfill_fts(data.db());
  // The search figures ask for the most frequent word, the second one, and the rarest one drawn (the
  // last word of the vocabulary is never drawn).
  std::ofstream(folder / "words.json") << fmt::format(R"({{"frequent":"{}","second":"{}","rarest":"{}"}})",
                                                      data.word(0), data.word(1), data.word(data.vocabulary_size() - 2))
                                       << '\n';
  // The stamp last: a build cut short leaves no stamp and is redone.
  std::ofstream(folder / "store-format") << format_stamp(large) << '\n';
  std::fprintf(stderr, "store_scale: bench store built in %.0f ms\n", millis_since(t0));
  return 0;
}

// The CPU time of every thread of this process so far.
double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The listing as records, and as the JSON text the bridge sends (read by the listing's readers).
int list(const fs::path& folder) {
  const auto store = lumadrift::app::Database::open((folder / "data.db").string());
  // The first listing in pieces of this process, as a start's is: the later ones find the
  // connections' caches warm.
  double first_listing = 0;
  {
    lumadrift::TextParts rest;
    const auto t0 = std::chrono::steady_clock::now();
    db::write_conversation_list_json(store, rest, [](lumadrift::TextParts piece) { (void)piece.joined(); });
    (void)rest.joined();
    first_listing = millis_since(t0);
  }
  std::vector<double> times, text_times, first_piece_times, pieces_times, pieces_cpu_times;
  size_t n = 0, bytes = 0, pieces = 0;
  for (int i = 0; i < 7; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    n = db::list_conversations(store).size();
    times.push_back(millis_since(t0));
    std::string text;
    t0 = std::chrono::steady_clock::now();
    db::write_conversation_list_json(store, text);
    text_times.push_back(millis_since(t0));
    bytes = text.size();
    // In pieces, as the bridge takes it: when the first piece is handed over, and when the rest is.
    lumadrift::TextParts rest;
    double first = -1;
    pieces = 0;
    t0 = std::chrono::steady_clock::now();
    const double cpu0 = process_cpu_ms();
    db::write_conversation_list_json(store, rest, [&](lumadrift::TextParts piece) {
      if (first < 0) first = millis_since(t0);
      ++pieces;
      (void)piece.joined();  // the piece's one copy, as into its memory file
    });
    (void)rest.joined();
    pieces_times.push_back(millis_since(t0));
    pieces_cpu_times.push_back(process_cpu_ms() - cpu0);
    first_piece_times.push_back(first);
  }
  std::sort(times.begin(), times.end());
  std::sort(text_times.begin(), text_times.end());
  std::sort(first_piece_times.begin(), first_piece_times.end());
  std::sort(pieces_times.begin(), pieces_times.end());
  std::sort(pieces_cpu_times.begin(), pieces_cpu_times.end());
  std::printf(
      "{\"count\":%zu,\"median\":%.3f,\"text_median\":%.3f,\"text_bytes\":%zu,\"pieces\":%zu,"
      "\"first_piece_median\":%.3f,\"pieces_median\":%.3f,\"pieces_cpu_median\":%.3f,\"first_listing\":%.3f}\n",
      n, times[3], text_times[3], bytes, pieces, first_piece_times[3], pieces_times[3], pieces_cpu_times[3],
      first_listing);
  return 0;
}

// This thread's CPU time: on a loaded machine the wall time of one search mostly measures the
// machine, its CPU time the search.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A call's medians of 7 after one warm-up, of the wall time and of the calling thread's CPU time, with
// the count the last call returned.
struct Medians {
  size_t count;
  double wall, cpu;
};
template <class Call>
Medians medians_of_seven(Call&& call) {
  size_t count = call();
  std::vector<double> times, cpu_times;
  for (int i = 0; i < 7; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = thread_cpu_ms();
    count = call();
    cpu_times.push_back(thread_cpu_ms() - cpu0);
    times.push_back(millis_since(t0));
  }
  std::sort(times.begin(), times.end());
  std::sort(cpu_times.begin(), cpu_times.end());
  return {count, times[3], cpu_times[3]};
}

// The store's own search, as the history search asks it (20 hits): medians of 7 after one warm-up,
// of the wall time and of the searching thread's CPU time.
int search(const fs::path& folder, const std::string& query) {
  const auto store = lumadrift::app::Database::open((folder / "data.db").string());
  const Medians m = medians_of_seven([&] { return db::search_messages(store, query, 20, 0).size(); });
  std::printf("{\"hits\":%zu,\"median\":%.3f,\"cpu_median\":%.3f}\n", m.count, m.wall, m.cpu);
  return 0;
}

// The search box's title search, as the history search asks it (5 conversations): medians of 7
// after one warm-up, of the wall time and of the searching thread's CPU time.
int titles(const fs::path& folder, const std::string& query) {
  const auto store = lumadrift::app::Database::open((folder / "data.db").string());
  const Medians m = medians_of_seven([&] { return db::search_conversations(store, query, 5).size(); });
  std::printf("{\"conversations\":%zu,\"median\":%.3f,\"cpu_median\":%.3f}\n", m.count, m.wall, m.cpu);
  return 0;
}

// The state a search meets while the words' lists are being built: each built to half its rows.
int halve(const fs::path& folder, const std::string& query) {
  const auto store = lumadrift::app::Database::open((folder / "data.db").string());
  auto conn = store.main().acquire();
  lumadrift::app::clear_postings(*conn);
  for (const auto& word : lumadrift::app::searchable_query_words(query)) {
    const auto term = lumadrift::app::single_index_term(*conn, word);
    if (!term) continue;
    const auto all = conn->query_value<int64_t>("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH ?",
                                                lumadrift::app::fts_match_expression({*term}))
                         .value_or(0);
    while (conn->query_value<int64_t>("SELECT rows FROM fts_posting_terms WHERE term = ?", *term).value_or(0) <
           all / 2) {
      lumadrift::app::build_postings_batch(*conn, *term, 4096);
    }
  }
  return 0;
}

int complete(const fs::path& folder, const std::string& query) {
  const auto store = lumadrift::app::Database::open((folder / "data.db").string());
  auto conn = store.main().acquire();
  lumadrift::app::track_frequent_terms(*conn, lumadrift::app::searchable_query_words(query));
  return 0;
}

// The ranking of a search alone, in its read transaction: medians of 7 after one warm-up.
int rank(const fs::path& folder, const std::string& query) {
  const auto store = lumadrift::app::Database::open((folder / "data.db").string());
  const auto words = lumadrift::app::searchable_query_words(query);
  auto conn = store.main().acquire();
  const auto once = [&] {
    lumadrift::sqlite::Transaction read(*conn, lumadrift::sqlite::Transaction::Mode::Deferred);
    const auto ranked = lumadrift::app::rank_by_postings(*conn, words, 20);
    read.commit();
    return ranked ? ranked->rows.size() : 0;
  };
  const Medians m = medians_of_seven(once);
  std::printf("{\"rows\":%zu,\"median\":%.3f,\"cpu_median\":%.3f}\n", m.count, m.wall, m.cpu);
  return 0;
}

int unmark(const fs::path& folder) {
  const auto store = lumadrift::app::Database::open((folder / "data.db").string());
  store.main().execute("DELETE FROM settings WHERE key = ?", lumadrift::app::kFtsBackfilledKey);
  return 0;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// The start's rebuild as the program runs it, and a writer committing a small transaction every
// 100 ms beside it (what a sent message meets): the rebuild's time and the writer's longest wait.
int rebuild(const fs::path& folder) {
  unmark(folder);
  const auto store = lumadrift::app::Database::open((folder / "data.db").string());
  std::atomic<bool> running{true};
  std::vector<double> waits;
  size_t failed = 0;
  std::thread writer([&] {
    while (running) {
      const auto t0 = std::chrono::steady_clock::now();
      // A write that gives up waiting is what a sent message would meet: counted, not fatal.
      try {
        store.main().execute("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('bench_writer', ?, '')",
                             std::to_string(waits.size()));
      } catch (const lumadrift::Error&) {
        ++failed;
      }
      waits.push_back(millis_since(t0));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const lumadrift::log::LogCapture log(lumadrift::log::Level::Info);
  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  auto thread = lumadrift::app::backfill_step(store);
  if (thread) thread->join();
  const double wall = millis_since(t0);
  const double cpu = cpu_seconds() - cpu0;
  running = false;
  writer.join();
  std::sort(waits.begin(), waits.end());
  const double p50 = waits.empty() ? 0 : waits[waits.size() / 2];
  const double p99 = waits.empty() ? 0 : waits[waits.size() * 99 / 100];
  const double worst = waits.empty() ? 0 : waits.back();
  std::printf(
      "{\"rebuild_ms\":%.0f,\"cpu_s\":%.1f,\"writes\":%zu,\"writes_failed\":%zu,\"wait_p50_ms\":%.1f,"
      "\"wait_p99_ms\":%.1f,\"wait_max_ms\":%.1f}\n",
      wall, cpu, waits.size(), failed, p50, p99, worst);
  // Where the rebuild's time went, as its log line says.
  for (const auto& line : log.lines()) {
    if (line.message.starts_with("Full-text rebuild:")) std::fprintf(stderr, "%s\n", line.message.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  try {
    const bool large = argc > 1 && std::string_view(argv[argc - 1]) == "large";
    if (command == "format" && argc == 2 + large) {
      std::printf("%s\n", format_stamp(large).c_str());
      return 0;
    }
    if (command == "build" && argc == 3 + large) return build(argv[2], large);
    if (command == "list" && argc == 3) return list(argv[2]);
    if (command == "search" && argc == 4) return search(argv[2], argv[3]);
    if (command == "titles" && argc == 4) return titles(argv[2], argv[3]);
    if (command == "halve" && argc == 4) return halve(argv[2], argv[3]);
    if (command == "complete" && argc == 4) return complete(argv[2], argv[3]);
    if (command == "rank" && argc == 4) return rank(argv[2], argv[3]);
    if (command == "unmark" && argc == 3) return unmark(argv[2]);
    if (command == "rebuild" && argc == 3) return rebuild(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "store_scale_fixture: %s\n", e.what());
    return 1;
  }
  std::fprintf(
      stderr,
      "usage: store_scale_fixture format [large] | build <folder> [large] | list <folder> | search <folder> <query> | titles <folder> <query> | halve <folder> <query> | complete <folder> <query> | rank <folder> <query> | unmark <folder> | rebuild <folder>\n");
  return 2;
}
