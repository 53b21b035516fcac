// Shell tool: a trivial command through a warm persistent session, plain and inside bubblewrap (the
// sandboxed case is skipped where bubblewrap cannot build a sandbox), the look for a workspace's
// secrets files before a command under the kernel's rules, and 100 MB of command output captured
// with spilling.
#include <filesystem>
#include <fstream>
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

// The look for the secrets files the kernel's rules cannot hide, made before each sandboxed command
// on the Landlock backend, in a workspace of 50,000 files (500 folders of 100) with one ".env";
// beside it, the anchor: walking the same tree and looking at each entry's type, which is the
// least any such look costs.
struct ManyFiles {
  TempTree tree;
  fs::path work = tree.path / "work";
  ManyFiles() {
    for (int d = 0; d < 500; ++d) {
      const fs::path dir = work / "build" / ("d" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f) std::ofstream(dir / ("f" + std::to_string(f) + ".o"));
    }
    std::ofstream(work / "build/d250/.env") << "TOKEN=x\n";
  }
};

void BM_UnhideableSecrets50k(benchmark::State& state) {
  ManyFiles files;
  for (auto _ : state)
    if (sandbox::unhideable_secrets(files.work).size() != 1) state.SkipWithError("the .env was not found");
}
BENCHMARK(BM_UnhideableSecrets50k)->Unit(benchmark::kMillisecond);

void BM_WalkAnchor50k(benchmark::State& state) {
  ManyFiles files;
  for (auto _ : state) {
    size_t regular = 0;
    for (const auto& e : fs::recursive_directory_iterator(files.work)) regular += e.is_regular_file() ? 1 : 0;
    benchmark::DoNotOptimize(regular);
  }
}
BENCHMARK(BM_WalkAnchor50k)->Unit(benchmark::kMillisecond);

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
