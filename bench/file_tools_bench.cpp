// File tools: the grep tool against rg on one generated tree (same pattern, same .gitignore),
// a warm glob of that tree, and an edit of a 10 MB file that needs a fuzzy match.
//
// The tree is generated once per run under the temporary folder: LD_BENCH_TREE_FILES files
// (default 50,000) of LD_BENCH_TREE_KB each (default 20, about 1 GB), in folders of 100, with a
// .gitignore that hides one folder in ten. Set smaller values for a quick look.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/tools/edit.h"
#include "agent-core/src/tools/glob.h"
#include "agent-core/src/tools/grep.h"

namespace {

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
    const size_t files = env_size("LD_BENCH_TREE_FILES", 50000);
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

double seconds_of(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Our search and rg over the same tree, one after the other in each iteration; the counter
// "ratio" is rg's time over ours (1.0 = as fast as rg).
void BM_GrepTreeVersusRg(benchmark::State& state) {
  const Tree& t = tree();
  GrepArgs args;
  args.pattern = "needle_[0-9]+";
  args.head_limit = 1000000;
  StdFs files;
  // One untimed pass of each first: the tree was just written, and whichever search reads it first
  // pays for the fresh pages (about twice the time here), which would always be ours.
  benchmark::DoNotOptimize(run_search(files, args, t.root.string(), lumadrift::runtime::CancellationToken()));
  std::system(("rg -n 'needle_[0-9]+' '" + t.root.string() + "' > /dev/null").c_str());
  double ours = 0, rg = 0;
  for (auto _ : state) {
    ours += seconds_of([&] {
      benchmark::DoNotOptimize(run_search(files, args, t.root.string(), lumadrift::runtime::CancellationToken()));
    });
    rg += seconds_of([&] { std::system(("rg -j1 -n 'needle_[0-9]+' '" + t.root.string() + "' > /dev/null").c_str()); });
  }
  double rg_all = 0;
  for (int i = 0; i < static_cast<int>(state.iterations()); ++i) {
    rg_all += seconds_of([&] { std::system(("rg -n 'needle_[0-9]+' '" + t.root.string() + "' > /dev/null").c_str()); });
  }
  state.counters["ours_s"] = ours / static_cast<double>(state.iterations());
  state.counters["rg_j1_s"] = rg / static_cast<double>(state.iterations());
  state.counters["rg_s"] = rg_all / static_cast<double>(state.iterations());
  state.counters["ratio_vs_rg_j1"] = rg / ours;
  state.counters["ratio_vs_rg"] = rg_all / ours;
}
BENCHMARK(BM_GrepTreeVersusRg)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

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
