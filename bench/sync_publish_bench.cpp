// Publishing a 100 MB database as an encrypted snapshot, against the raw work it cannot avoid:
// zstd level 3 plus AES-256-GCM over the same database bytes, measured in the same run. The ratio
// (publish time / raw time) is printed at the end; the target is at most 1.5.
//
// The database is built by the program's own schema and filled with 100 MB of message text made
// from a small vocabulary, so that it compresses roughly like real conversations.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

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
          "m" + std::to_string(i), text);
    }
    conn->exec("COMMIT");
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();  // lives to the end of the process
  return *f;
}

double g_publish_seconds = 0;
double g_raw_seconds = 0;

void BM_PublishEncrypted100MB(benchmark::State& state) {
  Fixture& f = fixture();
  double best = 1e9;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    f.engine->force_publish();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  g_publish_seconds = best;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.db_bytes.size()));
}

void BM_RawZstdPlusAesGcm100MB(benchmark::State& state) {
  Fixture& f = fixture();
  std::array<uint8_t, 16> salt{};
  double best = 1e9;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto compressed = agent::sync::zstd_compress(f.db_bytes);
    auto sealed = agent::sync_crypto::encrypt_snapshot_payload(f.crypto.content_key(), salt, compressed);
    benchmark::DoNotOptimize(sealed.data());
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  g_raw_seconds = best;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.db_bytes.size()));
}

// The consistent copy alone, the step the raw reference does not include.
void BM_VacuumInto100MB(benchmark::State& state) {
  Fixture& f = fixture();
  auto conn = sqlite::Connection::open(f.db_path.string());
  const fs::path out = f.root / "vacuum-copy.db";
  for (auto _ : state) {
    fs::remove(out);
    conn->execute("VACUUM INTO ?1", out.string());
  }
  fs::remove(out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.db_bytes.size()));
}

BENCHMARK(BM_VacuumInto100MB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawZstdPlusAesGcm100MB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PublishEncrypted100MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_publish_seconds > 0 && g_raw_seconds > 0) {
    std::printf("publish / raw zstd+AES-GCM: %.3f s / %.3f s = %.2fx (target <= 1.5x) over %.1f MB\n",
                g_publish_seconds, g_raw_seconds, g_publish_seconds / g_raw_seconds,
                static_cast<double>(fixture().db_bytes.size()) / 1e6);
  }
  return 0;
}
