// Publishing a 100 MB database as an encrypted snapshot, against the raw work it cannot avoid:
// zstd level 3 plus AES-256-GCM over the same database bytes, measured in the same run. The target
// is a ratio of at most 1.5. The publish cannot go below its floor, the consistent copy plus that
// raw work, measured in the same run too: where the floor alone is above 1.5 / 1.1, the target is
// at most 1.1 times the floor instead.
//
// Each pass is timed on the wall clock and on the process's CPU clock (every thread), and the figure
// judged is the CPU ratio. The publish compresses on its own thread; the same raw work on zstd's
// worker threads is timed beside it, to show the wall time those workers would save and the CPU
// they would cost. The passes are interleaved, round after round, and the medians are reported, so
// a burst of load on the machine falls on all of them alike.
//
// The database is built by the program's own schema and filled with 100 MB of message text made
// from a small vocabulary, so that it compresses roughly like real conversations.

#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "agent-core/src/sync/coalescing_vfs.h"
#include "agent-core/src/sync/sync_engine.h"
#include "agent-core/src/sync/zstd_stream.h"
#include "agent-core/src/sync_crypto/artifact.h"
#include "agent-core/src/sync_crypto/sync_crypto.h"
#include "app/src/db/database.h"
#include "platform/sqlite/connection.h"

namespace {

namespace fs = std::filesystem;
using namespace lumadrift;

struct Fixture {
  fs::path root;
  fs::path db_path;
  std::vector<uint8_t> db_bytes;
  agent::sync_crypto::SyncCrypto crypto =
      agent::sync_crypto::SyncCrypto::bootstrap_with_params("bench passphrase", {8, 1, 1});
  std::unique_ptr<agent::sync::SyncEngine> engine;

  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "ld-syncbench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    db_path = root / "data.db";
    { app::Database::open(db_path.string()); }
    fill();
    engine = agent::sync::SyncEngine::create(db_path, root / "cloud", root / "stage", crypto);
    fs::create_directories(root / "cloud");
    std::ifstream in(db_path, std::ios::binary);
    db_bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void fill() {
    static const char* words[] = {"the",    "model",  "answer", "file",  "search", "result", "code",
                                  "python", "error",  "config", "token", "stream", "return", "value",
                                  "user",   "agent",  "tool",   "call",  "sync",   "folder", "because",
                                  "when",   "before", "after",  "then",  "data",   "table",  "query"};
    std::mt19937 rng(7);
    std::uniform_int_distribution<size_t> pick(0, std::size(words) - 1);
    auto conn = sqlite::Connection::open(db_path.string());
    conn->exec("BEGIN");
    conn->execute(
        "INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c', 'bench', "
        "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
    const size_t target = size_t{100} << 20;
    size_t written = 0;
    for (int i = 0; written < target; ++i) {
      std::string text;
      while (text.size() < 1000) {
        text += words[pick(rng)];
        text += ' ';
      }
      text += std::to_string(rng());
      written += text.size();
      conn->execute(
          "INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at) "
          "VALUES (?1, 'c', 'assistant', ?2, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
          fmt::format("m{}", i), text);
    }
    conn->exec("COMMIT");
  }
};

// Made on first use; main deletes it, which removes its folder.
std::unique_ptr<Fixture> g_fixture;
Fixture& fixture() {
  if (!g_fixture) g_fixture = std::make_unique<Fixture>();
  return *g_fixture;
}

// One pass on the wall clock and on the CPU clock of the whole process, which counts zstd's workers.
struct Pass {
  double wall_s = 0;
  double cpu_s = 0;
};

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

template <typename Work>
Pass timed(Work&& work) {
  const auto wall_start = std::chrono::steady_clock::now();
  const double cpu_start = process_cpu_seconds();
  work();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count(),
          process_cpu_seconds() - cpu_start};
}

struct Series {
  const char* name;
  const char* key;  // of the benchmark's counters
  std::vector<Pass> passes;

  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
  double wall() const {
    std::vector<double> v;
    for (const Pass& p : passes) v.push_back(p.wall_s);
    return median(v);
  }
  double cpu() const {
    std::vector<double> v;
    for (const Pass& p : passes) v.push_back(p.cpu_s);
    return median(v);
  }
  // Cores the pass kept busy on average: CPU over wall.
  double cores() const { return wall() > 0 ? cpu() / wall() : 0; }
};

int rounds() {
  const char* env = std::getenv("LD_BENCH_ROUNDS");
  const int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : 5;
}

// For the comparison pass only: the publish compresses on its own thread.
constexpr int kComparedZstdWorkers = 4;

Series g_copy{"scratch copy", "copy", {}};
Series g_copy_plain{"scratch copy, 4 KiB", "copy_4k", {}};
Series g_raw_one{"raw, 1 thread", "raw1", {}};
Series g_raw_workers{"raw, 4 zstd workers", "rawN", {}};
Series g_publish{"publish", "publish", {}};

void raw_zstd_aes(const Fixture& f, int workers) {
  std::array<uint8_t, 16> salt{};
  auto compressed = agent::sync::zstd_compress(f.db_bytes, workers);
  auto sealed = agent::sync_crypto::encrypt_snapshot_payload(f.crypto.content_key(), salt, compressed);
  benchmark::DoNotOptimize(sealed.data());
}

// The scratch copy's round trip alone, the step the raw reference does not include: "VACUUM INTO" at
// the sync level the publish gives it, read back in 4 MiB blocks, removed. Written through the
// coalescing VFS as the publish writes it, and a page at a time straight to the default VFS.
void scratch_copy(const Fixture& f, sqlite::Connection& conn, bool coalesced) {
  const fs::path out = f.root / "vacuum-copy.db";
  conn.execute("VACUUM INTO ?1", coalesced ? agent::sync::coalescing_uri(out) : out.string());
  std::ifstream in(out, std::ios::binary);
  std::vector<char> block(size_t{4} << 20);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    benchmark::DoNotOptimize(block.data());
  }
  fs::remove(out);
}

// What the publish cannot go below: the consistent copy ("VACUUM INTO") plus the raw work, over the
// raw work alone.
double floor_cpu() { return (g_copy.cpu() + g_raw_one.cpu()) / g_raw_one.cpu(); }
double floor_wall() { return (g_copy.wall() + g_raw_one.wall()) / g_raw_one.wall(); }

void BM_PublishAgainstRawWork100MB(benchmark::State& state) {
  Fixture& f = fixture();
  auto conn = sqlite::Connection::open(f.db_path.string());
  conn->exec("PRAGMA synchronous = OFF");
  for (auto _ : state) {
    for (int round = 0; round < rounds(); ++round) {
      g_copy.passes.push_back(timed([&] { scratch_copy(f, *conn, true); }));
      g_copy_plain.passes.push_back(timed([&] { scratch_copy(f, *conn, false); }));
      g_raw_one.passes.push_back(timed([&] { raw_zstd_aes(f, 0); }));
      g_raw_workers.passes.push_back(timed([&] { raw_zstd_aes(f, kComparedZstdWorkers); }));
      g_publish.passes.push_back(timed([&] { f.engine->force_publish(); }));
    }
  }
  for (const Series* s : {&g_copy, &g_copy_plain, &g_raw_one, &g_raw_workers, &g_publish}) {
    state.counters[fmt::format("{}_cpu_ms", s->key)] = s->cpu() * 1e3;
    state.counters[fmt::format("{}_wall_ms", s->key)] = s->wall() * 1e3;
  }
  state.counters["ratio_cpu"] = g_publish.cpu() / g_raw_one.cpu();
  state.counters["floor_cpu"] = floor_cpu();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rounds() * f.db_bytes.size()));
}

BENCHMARK(BM_PublishAgainstRawWork100MB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_publish.passes.empty() || g_raw_one.passes.empty()) {
    g_fixture.reset();
    return 0;
  }
  std::printf("medians of %zu interleaved rounds over %.1f MB (wall s, CPU s of every thread, cores):\n",
              g_publish.passes.size(), static_cast<double>(fixture().db_bytes.size()) / 1e6);
  for (const Series* s : {&g_copy, &g_copy_plain, &g_raw_one, &g_raw_workers, &g_publish}) {
    std::printf("  %-22s wall %.3f  cpu %.3f  cores %.2f\n", s->name, s->wall(), s->cpu(), s->cores());
  }
  const double ratio_cpu = g_publish.cpu() / g_raw_one.cpu();
  constexpr double kTarget = 1.5, kFloorRatio = 1.1;
  const bool at_floor = floor_cpu() > kTarget / kFloorRatio;
  const bool met = ratio_cpu <= kTarget || (at_floor && ratio_cpu <= kFloorRatio * floor_cpu());
  std::printf(
      "publish / raw zstd+AES-GCM: CPU %.2fx (floor %.2fx: the scratch copy + the raw work; %.2fx the floor); "
      "target <= %.1fx, or <= %.1fx the floor when that is above %.2fx: %s; wall %.2fx against one thread (floor "
      "%.2fx), %.2fx against %d zstd workers\n",
      ratio_cpu, floor_cpu(), ratio_cpu / floor_cpu(), kTarget, kFloorRatio, kTarget / kFloorRatio,
      met ? "met" : "missed", g_publish.wall() / g_raw_one.wall(), floor_wall(),
      g_publish.wall() / g_raw_workers.wall(), kComparedZstdWorkers);
  g_fixture.reset();
  return 0;
}
