// File tools: the grep tool against rg on one generated tree (same pattern, same .gitignore) and on
// a clone of this repository, a warm glob of that tree, and an edit of a 10 MB file that needs a fuzzy match.
//
// The tree is generated once per run under the temporary folder: LD_BENCH_TREE_FILES files
// (default 10,000) of LD_BENCH_TREE_KB each (default 20, about 200 MB), in folders of 100, with a
// .gitignore that hides one folder in ten. LD_BENCH_TREE_FILES=50000 gives the 1 GB tree; the
// smaller default is what the shared build machine's disk and page cache hold comfortably while
// every other benchmark runs beside it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/tools/edit.h"
#include "agent-core/src/tools/glob.h"
#include "agent-core/src/tools/grep.h"
#include "bench/timing.h"

namespace {

using lumadrift::bench::Timing;
using lumadrift::bench::timing_of;

namespace fs = std::filesystem;
using namespace lumadrift::agent::tools;

size_t env_size(const char* name, size_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<size_t>(std::strtoull(v, nullptr, 10)) : fallback;
}

std::string line_of_words(std::mt19937& rng) {
  static const char* words[] = {"alpha", "beta", "gamma", "delta", "value", "return", "struct", "const",
                                "auto",  "int",  "for",   "while", "if",    "else",   "index",  "count"};
  std::string line;
  const int n = 4 + static_cast<int>(rng() % 8);
  for (int i = 0; i < n; ++i) {
    if (i) line += ' ';
    line += words[rng() % 16];
  }
  return line;
}

struct Tree {
  fs::path root;
  Tree() {
    const size_t files = env_size("LD_BENCH_TREE_FILES", 10000);
    const size_t kb = env_size("LD_BENCH_TREE_KB", 20);
    root = fs::temp_directory_path() / ("ld-bench-tree-" + std::to_string(::getpid()));
    fs::create_directories(root);
    std::system(("git init -q '" + root.string() + "'").c_str());
    std::ofstream(root / ".gitignore") << "ignored*/\n*.log\n";
    std::mt19937 rng(7);
    std::string block;
    while (block.size() < kb * 1024) block += line_of_words(rng) + "\n";
    for (size_t i = 0; i < files; ++i) {
      const size_t folder = i / 100;
      const fs::path dir = root / ((folder % 10 == 9 ? "ignored" : "src") + std::to_string(folder));
      if (i % 100 == 0) fs::create_directories(dir);
      std::ofstream out(dir / ("file" + std::to_string(i) + ".txt"), std::ios::binary);
      out << block;
      if (i % 997 == 0) out << "needle_" << i << " found here\n";
    }
  }
  ~Tree() { fs::remove_all(root); }
};

Tree& tree() {
  static Tree t;
  return t;
}

// CPU seconds used so far by this process (every thread) and by its waited-for children.
// rg started directly (no shell in between, so its figure holds only its own start-up), its
// output thrown away.
void run_rg(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Our search, rg and rg on one thread over the same tree and pattern, interleaved within each of
// LD_BENCH_GREP_REPS repetitions (default 21; the order rotates), so a change of the machine's
// load falls on all three alike. The counters are medians over the repetitions: wall and CPU
// seconds of each, and "ratio_vs_rg" = rg's wall time over ours in the same repetition
// (1.0 = as fast as rg, the target).
void compare_with_rg(benchmark::State& state, const std::string& root, const std::string& pattern) {
  GrepArgs args;
  args.pattern = pattern;
  args.head_limit = 1000000;
  StdFs files;
  const std::vector<std::string> rg = {"rg", "-n", pattern, root};
  const std::vector<std::string> rg_j1 = {"rg", "-j1", "-n", pattern, root};
  auto ours = [&] { benchmark::DoNotOptimize(run_search(files, args, root, lumadrift::runtime::CancellationToken())); };
  // One untimed pass of each first: the tree was just written, and whichever search reads it first
  // pays for the fresh pages (about twice the time here), which would always be ours.
  ours();
  run_rg(rg);
  const size_t reps = std::max<size_t>(1, env_size("LD_BENCH_GREP_REPS", 21));
  std::vector<double> ours_wall, ours_cpu, rg_wall, rg_cpu, j1_wall, j1_cpu, ratio, ratio_j1;
  for (auto _ : state) {
    for (size_t r = 0; r < reps; ++r) {
      Timing o, a, b;
      for (size_t k = 0; k < 3; ++k) {
        switch ((r + k) % 3) {
          case 0: o = timing_of(RUSAGE_SELF, ours); break;
          case 1: a = timing_of(RUSAGE_CHILDREN, [&] { run_rg(rg); }); break;
          default: b = timing_of(RUSAGE_CHILDREN, [&] { run_rg(rg_j1); }); break;
        }
      }
      ours_wall.push_back(o.wall);
      ours_cpu.push_back(o.cpu);
      rg_wall.push_back(a.wall);
      rg_cpu.push_back(a.cpu);
      j1_wall.push_back(b.wall);
      j1_cpu.push_back(b.cpu);
      ratio.push_back(a.wall / o.wall);
      ratio_j1.push_back(b.wall / o.wall);
    }
  }
  state.counters["ours_s"] = median(ours_wall);
  state.counters["ours_cpu_s"] = median(ours_cpu);
  state.counters["rg_s"] = median(rg_wall);
  state.counters["rg_cpu_s"] = median(rg_cpu);
  state.counters["rg_j1_s"] = median(j1_wall);
  state.counters["rg_j1_cpu_s"] = median(j1_cpu);
  state.counters["ratio_vs_rg"] = median(ratio);
  state.counters["ratio_vs_rg_j1"] = median(ratio_j1);
  state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
  state.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
  state.counters["target_ratio_vs_rg"] = 1.0;
}

void BM_GrepTreeVersusRg(benchmark::State& state) { compare_with_rg(state, tree().root.string(), "needle_[0-9]+"); }
BENCHMARK(BM_GrepTreeVersusRg)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A clone of this repository (the one the bench runs in, or LD_BENCH_REPO), made under the temporary
// folder for the run: a real source tree of some two thousand files with its own .gitignore.
struct RepositoryClone {
  fs::path root;
  RepositoryClone() {
    const char* repo = std::getenv("LD_BENCH_REPO");
    const std::string source = repo && *repo ? repo : fs::current_path().string();
    root = fs::temp_directory_path() / ("ld-bench-clone-" + std::to_string(::getpid()));
    const std::string command = "git clone -q --no-hardlinks '" + source + "' '" + root.string() + "'";
    if (std::system(command.c_str()) != 0) root.clear();
  }
  ~RepositoryClone() {
    if (!root.empty()) fs::remove_all(root);
  }
};

void BM_GrepRepositoryCloneVersusRg(benchmark::State& state) {
  static RepositoryClone clone;
  if (clone.root.empty()) {
    state.SkipWithError("cannot clone the repository (run from its folder or set LD_BENCH_REPO)");
    return;
  }
  compare_with_rg(state, clone.root.string(), "kMax[A-Za-z]+");
}
BENCHMARK(BM_GrepRepositoryCloneVersusRg)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// One line of LD_BENCH_GREP_LINE_MB megabytes (default 512) with the match at its end, searched in
// content mode: the time a huge line costs ("mb_per_s" the line's size over the wall time; it
// grows linearly with the line) and the result's size (bounded by the output cap).
void BM_GrepOneHugeLine(benchmark::State& state) {
  const size_t megabytes = std::max<size_t>(1, env_size("LD_BENCH_GREP_LINE_MB", 512));
  const fs::path dir = fs::temp_directory_path() / ("ld-grep-line-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "line.txt";
  {
    std::ofstream out(file, std::ios::binary);
    const std::string piece(1 << 20, 'a');
    for (size_t i = 0; i < megabytes; ++i) out << piece;
    out << "needle\n";
  }
  GrepArgs args;
  args.pattern = "needle";
  StdFs files;
  size_t result = 0;
  double wall = 0;
  for (auto _ : state) {
    const Timing t = timing_of(RUSAGE_SELF, [&] {
      result = run_search(files, args, file.string(), lumadrift::runtime::CancellationToken()).size();
    });
    wall = t.wall;
  }
  fs::remove_all(dir);
  state.counters["wall_s"] = wall;
  state.counters["mb_per_s"] = static_cast<double>(megabytes) / wall;
  state.counters["result_bytes"] = static_cast<double>(result);
}
BENCHMARK(BM_GrepOneHugeLine)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_GlobTreeWarm(benchmark::State& state) {
  const Tree& t = tree();
  StdFs files;
  run_glob(files, "**/*.txt", t.root.string(), lumadrift::runtime::CancellationToken());
  for (auto _ : state) {
    benchmark::DoNotOptimize(run_glob(files, "**/*.txt", t.root.string(), lumadrift::runtime::CancellationToken()));
  }
}
BENCHMARK(BM_GlobTreeWarm)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A 10 MB source file and an old_string whose indentation differs from the file's: no exact
// occurrence, one fuzzy window.
void BM_EditTenMegabytesFuzzy(benchmark::State& state) {
  const fs::path file = fs::temp_directory_path() / ("ld-bench-edit-" + std::to_string(::getpid()) + ".txt");
  std::mt19937 rng(11);
  std::string content;
  size_t n = 0;
  while (content.size() < 10 * 1024 * 1024)
    content += "    " + line_of_words(rng) + " // " + std::to_string(n++) + "\n";
  const std::string block = "    if (unique_marker) {\n        call_the_thing(42);\n    }\n";
  const size_t mid = content.find('\n', content.size() / 2) + 1;
  content.insert(mid, block);
  EditTool tool;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(file, std::ios::binary) << content;
    state.ResumeTiming();
    const nlohmann::json args = {{"path", file.string()},
                                 {"old_string", "if (unique_marker) {\n  call_the_thing(42);\n}"},
                                 {"new_string", "if (unique_marker) {\n    call_the_thing(43);\n}"}};
    benchmark::DoNotOptimize(tool.call(args.dump(), lumadrift::runtime::CancellationToken()));
  }
  fs::remove(file);
}
BENCHMARK(BM_EditTenMegabytesFuzzy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
