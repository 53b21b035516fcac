// Async runtime: task round trips, one-shot hand-off and channel throughput.
//
// The latency benchmarks also time each round trip on its own and report the median and 99th
// percentile in microseconds (counters "median_us", "p99_us"); the target is a median spawn + join
// under 50 µs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/runtime/cancellation.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/runtime.h"

namespace {

using lumadrift::runtime::CancellationToken;
using lumadrift::runtime::OneshotSender;
using lumadrift::runtime::Runtime;

// Runs `round_trip` once per iteration and reports its median and 99th percentile.
template <class F>
void timed_round_trips(benchmark::State& state, F&& round_trip) {
  std::vector<double> micros;
  micros.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    round_trip();
    const auto end = std::chrono::steady_clock::now();
    if (micros.size() < micros.capacity()) {
      micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
  }
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_SpawnJoin(benchmark::State& state) {
  auto& runtime = Runtime::global();
  runtime.spawn([] { return 0; }).join();  // warm a worker
  timed_round_trips(state, [&] { benchmark::DoNotOptimize(runtime.spawn([] { return 1; }).join()); });
}
BENCHMARK(BM_SpawnJoin)->UseRealTime();

void BM_SpawnBlockingJoin(benchmark::State& state) {
  auto& runtime = Runtime::global();
  runtime.spawn_blocking([] { return 0; }).join();
  timed_round_trips(state, [&] { benchmark::DoNotOptimize(runtime.spawn_blocking([] { return 1; }).join()); });
}
BENCHMARK(BM_SpawnBlockingJoin)->UseRealTime();

// A long-lived responder answers each request's one-shot channel: the cost of one cross-thread
// request/reply, without spawning.
void BM_OneshotAcrossThreads(benchmark::State& state) {
  auto [requests, incoming] = lumadrift::runtime::unbounded<OneshotSender<int>>();
  std::thread responder([incoming = std::move(incoming)]() mutable {
    while (auto reply = incoming.recv()) reply->send(1);
  });
  timed_round_trips(state, [&] {
    auto [tx, rx] = lumadrift::runtime::oneshot<int>();
    requests.send(std::move(tx));
    benchmark::DoNotOptimize(rx.recv());
  });
  requests = {};  // closes the channel: the responder's loop ends
  responder.join();
}
BENCHMARK(BM_OneshotAcrossThreads)->UseRealTime();

// One producer thread, one consumer: values per second through an unbounded channel.
void BM_UnboundedThroughput(benchmark::State& state) {
  constexpr int kBatch = 100'000;
  for (auto _ : state) {
    auto [tx, rx] = lumadrift::runtime::unbounded<int>();
    std::thread producer([tx = std::move(tx)] {
      for (int i = 0; i < kBatch; ++i) tx.send(i);
    });
    long sum = 0;
    while (auto value = rx.recv()) sum += *value;
    producer.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_UnboundedThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
