// Local services: search tokenisation, the logger's file sink and below-level calls, and sealing of
// stored secrets.
#include <filesystem>
#include <string>
#include <system_error>

#include <benchmark/benchmark.h>

#include "app/src/secrets/cipher.h"
#include "app/src/text/tokenize.h"
#include "bench/mixed_text.h"
#include "platform/log/filter.h"
#include "platform/log/logger.h"
#include "platform/log/sink_logger.h"

namespace {

namespace fs = std::filesystem;
using namespace lumadrift::app;
namespace log = lumadrift::log;

using bench_text::mixed_text;

void BM_TokenizeMixed(benchmark::State& state) {
  tokenize_for_search("中文");  // loads the dictionary outside the timed loop
  std::string text = mixed_text(64 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(tokenize_for_search(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TokenizeMixed)->Unit(benchmark::kMicrosecond);

void BM_TokenizerFirstLoad(benchmark::State& state) {
  auto dir = tokenize::dictionary_dir();
  if (!dir) {
    state.SkipWithError("no dictionary");
    return;
  }
  for (auto _ : state) {
    auto segmenter = tokenize::load_separately(*dir, std::nullopt);  // compiled, kept in memory
    state.PauseTiming();  // the process keeps its segmenter: freeing it is not part of the first call
    segmenter.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TokenizerFirstLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

// The log folder of the benchmark, removed at exit (after the logger, which is built later).
struct BenchLogDir {
  fs::path path;
  BenchLogDir() {
    std::string tmpl = (fs::temp_directory_path() / "ld-logbench-XXXXXX").string();
    path = fs::path(mkdtemp(tmpl.data()));
  }
  ~BenchLogDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

log::SinkLogger& file_only_logger() {
  static BenchLogDir dir;
  static log::SinkLogger logger(
      log::SinkLogger::Options{dir.path, -1, false, log::Filter::plain(log::Level::Info), {}});
  return logger;
}

// Formatting in the calling thread, then one write under the file lock: the path of every line.
void BM_LoggerFileSink(benchmark::State& state) {
  log::SinkLogger& logger = file_only_logger();
  thread_local fmt::memory_buffer message;
  int64_t i = 0;
  for (auto _ : state) {
    message.clear();
    fmt::format_to(std::back_inserter(message), "🧹 [attachment_gc] Tombstoned {} unlinked file row(s)", ++i);
    logger.emit(log::Level::Info, "lumadrift::app::attachment_gc", std::string_view(message.data(), message.size()), {},
                nullptr);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerFileSink)->Threads(1)->Threads(4)->UseRealTime();

void BM_LogBelowLevel(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) {
    LD_LOG_DEBUG("🔎 [bench] value {}", ++i);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LogBelowLevel);

void BM_SealAndOpen100(benchmark::State& state) {
  crypto::Key key = crypto::generate_master_key();
  std::string secret(100, 's');
  for (auto _ : state) benchmark::DoNotOptimize(crypto::decrypt(key, crypto::encrypt(key, secret)));
}
BENCHMARK(BM_SealAndOpen100);

}  // namespace

BENCHMARK_MAIN();
