// Shell tool: a trivial command through a warm persistent session, plain and inside bubblewrap (the
// sandboxed case is skipped where bubblewrap cannot build a sandbox), and 100 MB of command output
// captured with spilling.
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "agent-core/src/sandbox/wrap.h"
#include "agent-core/src/tools/bash_session.h"

namespace {

using namespace lumadrift::agent;
namespace fs = std::filesystem;

struct TempTree {
  fs::path path;
  TempTree() {
    std::string tmpl = (fs::temp_directory_path() / "ld-shell-bench-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempTree() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void run_true(benchmark::State& state, BashSession& session) {
  for (auto _ : state) {
    auto out = session.execute("true", std::chrono::seconds(10), std::nullopt);
    if (out.exit_code != 0) state.SkipWithError("true failed");
  }
}

void BM_TrueWarmSession(benchmark::State& state) {
  TempTree tree;
  BashSession session = BashSession::start(ChildSpawner(), SpawnSpec::make("bash", tree.path.string()));
  session.execute("true", std::chrono::seconds(10), std::nullopt);
  run_true(state, session);
}
BENCHMARK(BM_TrueWarmSession)->Unit(benchmark::kMillisecond);

void BM_TrueWarmSandboxedSession(benchmark::State& state) {
  auto backend = sandbox::detect_backend();
  if (!backend) {
    state.SkipWithError("bubblewrap cannot build a sandbox here");
    return;
  }
  TempTree tree;
  fs::create_directories(tree.path / "work");
  fs::create_directories(tree.path / "scratch");
  auto policy = sandbox::SandboxPolicy::for_bash(tree.path / "work", tree.path / "scratch", false);
  BashSession session =
      BashSession::start(ChildSpawner(),
                         sandbox::wrap(*backend, policy, SpawnSpec::make("bash", (tree.path / "work").string())));
  session.execute("true", std::chrono::seconds(10), std::nullopt);
  run_true(state, session);
}
BENCHMARK(BM_TrueWarmSandboxedSession)->Unit(benchmark::kMillisecond);

// 100 MB of 100-byte lines from the shell into the capture, spilled to a file.
void BM_Capture100MB(benchmark::State& state) {
  TempTree tree;
  BashSession session = BashSession::start(ChildSpawner(), SpawnSpec::make("bash", tree.path.string()));
  const uint64_t bytes = 100'000'000;
  for (auto _ : state) {
    auto out = session.execute(
        "yes 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' | head -c 100000000",
        std::chrono::seconds(120), SpillTarget{tree.path / "spill", "tool-output"});
    if (out.total_bytes != bytes) state.SkipWithError("short output");
    if (out.spill) fs::remove(out.spill->path);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Capture100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
