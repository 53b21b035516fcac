// Sync encryption: one Argon2id unlock at the costs every slot is made with (65536 KiB, 3 passes,
// 1 lane; target under 1 s), and the throughput of the chunked stream cipher that carries the
// snapshot, sealing and opening a 100 MB buffer. The reference is one plain AES-256-GCM call over the
// same buffer in the same run; "x_raw_gcm" is the stream's time over the reference's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "agent-core/src/sync_crypto/aead.h"
#include "agent-core/src/sync_crypto/artifact.h"
#include "agent-core/src/sync_crypto/sync_crypto.h"

namespace {

namespace sc = lumadrift::agent::sync_crypto;

constexpr size_t kSnapshotBytes = 100u << 20;

const sc::Bytes& snapshot() {
  static const sc::Bytes data = [] {
    sc::Bytes b(kSnapshotBytes);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    return b;
  }();
  return data;
}

sc::Key bench_key() {
  sc::Key k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i);
  return k;
}

// Seconds for one plain AES-256-GCM seal of the whole buffer.
double raw_gcm_seconds() {
  sc::Nonce nonce{};
  auto start = std::chrono::steady_clock::now();
  sc::Bytes sealed = sc::seal(bench_key(), nonce, snapshot(), {});
  benchmark::DoNotOptimize(sealed.data());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Argon2idUnlock(benchmark::State& state) {
  sc::ArgonSlot slot = sc::wrap_ck(bench_key(), "twelve words of a passphrase", sc::kDefaultArgonParams);
  for (auto _ : state) {
    sc::Key key = sc::unwrap_ck(slot, "twelve words of a passphrase");
    benchmark::DoNotOptimize(key.data());
  }
}
BENCHMARK(BM_Argon2idUnlock)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_SnapshotSeal(benchmark::State& state) {
  std::array<uint8_t, 16> salt{};
  double raw = raw_gcm_seconds();
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    sc::Bytes out = sc::encrypt_snapshot_payload(bench_key(), salt, snapshot());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSnapshotBytes));
  state.counters["x_raw_gcm"] = total / static_cast<double>(state.iterations()) / raw;
}
BENCHMARK(BM_SnapshotSeal)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SnapshotOpen(benchmark::State& state) {
  std::array<uint8_t, 16> salt{};
  sc::Bytes sealed = sc::encrypt_snapshot_payload(bench_key(), salt, snapshot());
  double raw = raw_gcm_seconds();
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    sc::Bytes out = sc::decrypt_snapshot_payload(bench_key(), salt, sealed);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSnapshotBytes));
  state.counters["x_raw_gcm"] = total / static_cast<double>(state.iterations()) / raw;
}
BENCHMARK(BM_SnapshotOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
