// The permission gate's decision for a call that needs neither the user nor the judge (target:
// under 200 µs of CPU; see bench/core_share.h): a read, a sandboxed shell command, and a write
// covered by a session grant, each with a remembered-grant store on disk that the decision reads.
#include <filesystem>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "app/src/permission/permission_gate.h"
#include "bench/core_share.h"

namespace {

using namespace lumadrift::app;
namespace fs = std::filesystem;
using nlohmann::json;

struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("lumadrift-gate-bench-" + std::to_string(::getpid()));
  std::shared_ptr<SessionGrantsMap> grants = std::make_shared<SessionGrantsMap>();
  std::shared_ptr<PermissionGate> gate;

  Fixture() {
    fs::create_directories(dir / "ws");
    GateEnvironment env;
    env.workspace = dir / "ws";
    env.scratch_dir = dir / "scratch";
    env.sandboxed = true;
    gate = PermissionGate::with_environment("bench", PermissionMode::Ask, grants, std::make_shared<ApprovalRegistry>(),
                                            nullptr, std::move(env));
    lumadrift::agent::permission_store::PersistentGrantStore store(dir / "permission_grants.db");
    store.record("bash", {"bash:git status"});
    gate->set_remembered_store_for_test(store);
    gate->store_grant(lumadrift::agent::permission::GrantScope::directory("write", (dir / "ws").string()));
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void run(benchmark::State& state, std::string_view tool, const json& args) {
  lumadrift::bench::CoreShare share(200, true);
  for (auto _ : state) {
    share.time([&] {
      auto outcome = fixture().gate->decide("call", tool, args);
      if (!outcome.allowed) state.SkipWithError(("not allowed: " + outcome.label).c_str());
      benchmark::DoNotOptimize(outcome);
    });
  }
  share.report(state);
}

void BM_GateReadTool(benchmark::State& state) { run(state, "read", {{"path", "src/main.cpp"}}); }
BENCHMARK(BM_GateReadTool)->Unit(benchmark::kMicrosecond);

void BM_GateSandboxedShell(benchmark::State& state) {
  run(state, "bash", {{"command", "cargo build --release 2>&1 | tail -20"}});
}
BENCHMARK(BM_GateSandboxedShell)->Unit(benchmark::kMicrosecond);

void BM_GateWriteWithSessionGrant(benchmark::State& state) {
  static const Fixture& f = fixture();
  run(state, "write", {{"path", (f.dir / "ws" / "notes.txt").string()}, {"content", "text"}});
}
BENCHMARK(BM_GateWriteWithSessionGrant)->Unit(benchmark::kMicrosecond);

// The same read without a remembered-grant store: what the SQLite read of the grants costs.
void BM_GateReadToolWithoutRememberedStore(benchmark::State& state) {
  static auto gate = [] {
    auto g = PermissionGate::with_environment("bench", PermissionMode::Ask, std::make_shared<SessionGrantsMap>(),
                                              std::make_shared<ApprovalRegistry>(), nullptr, GateEnvironment{});
    g->set_remembered_store_for_test(std::nullopt);
    return g;
  }();
  const json args = {{"path", "src/main.cpp"}};
  for (auto _ : state) benchmark::DoNotOptimize(gate->decide("call", "read", args));
}
BENCHMARK(BM_GateReadToolWithoutRememberedStore)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
