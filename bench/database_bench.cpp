// Database opening and record JSON throughput.
//
//  - BM_CreateAndMigrate: a new main file and its device-local file, built to the current schema with
//    the system rows (target < 60 ms).
//  - BM_OpenCurrent: opening files that are already current (target < 20 ms).
//  - BM_MessageJsonRoundTrip: 10,000 Message records read from JSON text and written back
//    (target >= 200k records/s).
//  - BM_ReadBehindCommit: a read that meets another connection's write holding its lock for 2 ms;
//    reported is how long after the lock's release the read is done (lag_us, the median of the
//    iterations), against the time the read takes alone (alone_us).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include "app/src/db/database.h"
#include "app/src/models/message.h"
#include "platform/sqlite/connection.h"

namespace {

namespace fs = std::filesystem;
using lumadrift::app::Database;

fs::path bench_dir(const char* name) {
  auto dir = fs::temp_directory_path() / fmt::format("ld_db_bench_{}_{}", name, ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void BM_CreateAndMigrate(benchmark::State& state) {
  const auto dir = bench_dir("create");
  int i = 0;
  for (auto _ : state) {
    const auto path = dir / fmt::format("data{}.db", i++);
    auto db = Database::open(path.string());
    benchmark::DoNotOptimize(db);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_CreateAndMigrate)->Unit(benchmark::kMillisecond);

void BM_OpenCurrent(benchmark::State& state) {
  const auto dir = bench_dir("open");
  const auto path = (dir / "data.db").string();
  Database::open(path);
  for (auto _ : state) {
    auto db = Database::open(path);
    benchmark::DoNotOptimize(db);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_OpenCurrent)->Unit(benchmark::kMillisecond);

void BM_MessageJsonRoundTrip(benchmark::State& state) {
  using lumadrift::app::models::Message;
  std::vector<std::string> texts;
  texts.reserve(10'000);
  for (int i = 0; i < 10'000; ++i) {
    Message m;
    m.id = fmt::format("0193f0a2-7c4e-7d21-9a3b-{:012x}", i);
    m.conversation_id = "0193f0a2-7c4e-7d21-9a3b-00000000beef";
    if (i > 0) m.parent_id = fmt::format("0193f0a2-7c4e-7d21-9a3b-{:012x}", i - 1);
    m.sender_type = i % 2 == 0 ? "user" : "assistant";
    m.content = fmt::format("Message number {} with a little text, a \"quote\" and a line\nbreak.", i);
    if (i % 2 == 1) m.tokens = 120 + i % 50;
    m.created_at = "2026-12-17T09:02:26.123+00:00";
    texts.push_back(lumadrift::app::models::to_json(m));
  }
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& text : texts) {
      const auto m = lumadrift::app::models::read_json_text<Message>(text);
      const auto back = lumadrift::app::models::to_json(m);
      bytes += back.size();
      benchmark::DoNotOptimize(back);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(texts.size()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MessageJsonRoundTrip)->Unit(benchmark::kMillisecond);

void BM_ReadBehindCommit(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  namespace sqlite = lumadrift::sqlite;
  const auto dir = bench_dir("busy");
  const auto path = (dir / "data.db").string();
  auto writer = sqlite::Connection::open(path);
  auto reader = sqlite::Connection::open(path);
  writer->exec("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1)");
  const auto micros = [](Clock::duration d) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) / 1e3;
  };
  const auto read = [&] { return reader->query_value<int64_t>("SELECT COUNT(*) FROM t"); };
  std::vector<double> lags;
  std::vector<double> alone;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(read());
    alone.push_back(micros(Clock::now() - start));

    writer->exec("BEGIN EXCLUSIVE; INSERT INTO t VALUES (2)");
    Clock::time_point read_done;
    std::thread other([&] {
      benchmark::DoNotOptimize(read());
      read_done = Clock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    writer->exec("COMMIT");
    const auto released = Clock::now();
    other.join();
    lags.push_back(micros(read_done - released));
  }
  const auto median = [](std::vector<double>& xs) {
    std::sort(xs.begin(), xs.end());
    return xs.empty() ? 0.0 : xs[xs.size() / 2];
  };
  state.counters["lag_us"] = median(lags);
  state.counters["alone_us"] = median(alone);
  writer.reset();
  reader.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_ReadBehindCommit)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

BENCHMARK_MAIN();
