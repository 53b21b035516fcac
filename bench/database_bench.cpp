// Database opening and record JSON throughput.
//
//  - BM_CreateAndMigrate: a new main file and its device-local file, built to the current schema with
//    the system rows (target < 60 ms).
//  - BM_OpenCurrent: opening files that are already current (target < 20 ms).
//  - BM_MessageJsonRoundTrip: 10,000 Message records read from JSON text and written back
//    (target >= 200k records/s).

#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include "app/src/db/database.h"
#include "app/src/models/message.h"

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

}  // namespace

BENCHMARK_MAIN();
