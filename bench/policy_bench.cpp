// Command and path safety: classification of a typical command line on a cache miss (the parser is
// reused per thread), and random bytes through the whole safety check (speed, and that nothing
// crashes on arbitrary input).
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "agent-core/src/bash_security/classify.h"
#include "agent-core/src/bash_security/command_check.h"
#include "agent-core/src/permission/resolve.h"
#include "app/src/agent/tool_registration.h"

namespace {

using namespace lumadrift::agent::bash_security;

// About 200 characters, the shape of what a model runs: a cd, a build with a pipe, a redirection.
std::string typical_command(int variant) {
  std::string c =
      "cd /home/user/projects/lumadrift && RUST_LOG=debug cargo test --workspace --release --features full -- --nocapture 2>&1 | "
      "tee build-" +
      std::to_string(variant) + ".log | grep -E 'error|warning' > summary.txt && echo done";
  return c;
}

// More distinct texts than the cache holds, so every call misses.
void BM_ClassifyCommandUncached(benchmark::State& state) {
  std::vector<std::string> commands;
  for (int i = 0; i < 64; ++i) commands.push_back(typical_command(100000 + i));
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(classify_command(commands[i++ % commands.size()]));
  state.counters["bytes"] = static_cast<double>(commands[0].size());
}
BENCHMARK(BM_ClassifyCommandUncached)->Unit(benchmark::kMicrosecond);

void BM_ClassifyCommandCached(benchmark::State& state) {
  std::string command = typical_command(1);
  classify_command(command);
  for (auto _ : state) benchmark::DoNotOptimize(classify_command(command));
}
BENCHMARK(BM_ClassifyCommandCached)->Unit(benchmark::kMicrosecond);

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

// 1 MB of random bytes: once as a single command (too long for the syntax tree), and cut into
// pieces of 1 to 12,000 bytes (most of them parsed).
void BM_SafetyCheckRandomMegabyte(benchmark::State& state) {
  const std::string bytes = random_bytes(1 << 20, 20261217);
  std::mt19937 rng(7);
  std::vector<std::string_view> pieces;
  for (size_t at = 0; at < bytes.size();) {
    size_t len = std::min<size_t>(1 + rng() % 12000, bytes.size() - at);
    pieces.push_back(std::string_view(bytes).substr(at, len));
    at += len;
  }
  const bool whole = state.range(0) == 0;
  for (auto _ : state) {
    if (whole) {
      benchmark::DoNotOptimize(check_command_inner(bytes, check_dangerous));
    } else {
      for (auto p : pieces) benchmark::DoNotOptimize(check_command_inner(p, check_dangerous));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SafetyCheckRandomMegabyte)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// A random-input loop in place of a coverage-guided fuzzer: shell-flavoured random commands (mostly
// metacharacters, quotes and words) through the check; the count of executions is the figure.
void BM_FuzzShellLikeInput(benchmark::State& state) {
  static const std::string alphabet = "abc rm-f/~$(){}[]<>|&;'\"`\\\n\t*?=.,#!0123456789eval cd HOME\xc2\xa0\x1b";
  std::mt19937 rng(42);
  int64_t executions = 0;
  for (auto _ : state) {
    std::string cmd;
    size_t len = rng() % 300;
    for (size_t i = 0; i < len; ++i) cmd += alphabet[rng() % alphabet.size()];
    benchmark::DoNotOptimize(check_command_inner(cmd, check_dangerous));
    ++executions;
  }
  state.counters["executions"] = static_cast<double>(executions);
}
BENCHMARK(BM_FuzzShellLikeInput)->Unit(benchmark::kMicrosecond)->MinTime(5.0);

// One whole decision on a 1 MB command of 50,000 small writes to 1,000 files (each write target is
// resolved, de-duplicated and judged): every step is linear, so this stays under a second.
void BM_DecideMegabyteCommand(benchmark::State& state) {
  namespace fs = std::filesystem;
  using namespace lumadrift::agent::permission;
  const fs::path workspace = fs::temp_directory_path() / "ld-policy-bench-ws";
  fs::create_directories(workspace);
  std::string command;
  for (int i = 0; command.size() < (1u << 20); ++i) command += "echo a > out" + std::to_string(i % 1000) + ".txt; ";
  lumadrift::app::declare_registrable_tool_facts();
  GateContext ctx;
  ctx.workspace = workspace;
  ctx.sandboxed = state.range(0) == 1;
  SessionGrants grants;
  int round = 0;
  for (auto _ : state) {
    // A text of its own each time, so no cache answers.
    state.PauseTiming();
    const nlohmann::json args{{"command", "true " + std::to_string(round++) + "; " + command}};
    state.ResumeTiming();
    benchmark::DoNotOptimize(resolve_in(PermissionMode::Auto, ctx, "bash", args, grants));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * command.size()));
  fs::remove_all(workspace);
}
BENCHMARK(BM_DecideMegabyteCommand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
