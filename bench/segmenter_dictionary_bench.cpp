// The word segmenter's dictionary: what its first use costs in memory and time, for the in-memory
// trie of the library it replaced ("old") and the compiled file, first compiled ("cold") and then
// mapped ("warm"); and how fast each cuts text once loaded.
//
// Each first use runs in a fresh process of this program, the three kinds interleaved round by round; the figures are
// medians. RSS and PSS come from /proc/self/smaps_rollup before the first Chinese text, after it, and after a further
// 64 KiB of mixed text.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>
#include <cppjieba/DictTrie.hpp>
#include <cppjieba/HMMModel.hpp>
#include <cppjieba/QuerySegment.hpp>

#include "app/src/text/dictionary_file.h"
#include "app/src/text/tokenize.h"
#include "app/src/text/word_segmenter.h"
#include "bench/mixed_text.h"
#include "platform/base/utf8.h"

namespace {

namespace fs = std::filesystem;
using namespace lumadrift::app;

using bench_text::mixed_text;

// The runs of Chinese characters of `text` (the part the segmenter sees).
std::vector<std::string> han_runs(std::string_view text) {
  std::vector<std::string> runs;
  std::string run;
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    char32_t c = lumadrift::utf8::decode(text, i);
    if (c >= 0x4E00 && c <= 0x9FFF) {
      run.append(text.substr(at, i - at));
    } else if (!run.empty()) {
      runs.push_back(std::move(run));
      run.clear();
    }
  }
  if (!run.empty()) runs.push_back(run);
  return runs;
}

segmenter::DictionarySources sources() {
  auto dir = tokenize::dictionary_dir();
  if (!dir) return {};
  return {*dir / "jieba.dict.utf8", *dir / "hmm_model.utf8"};
}

struct OldSegmenter {
  explicit OldSegmenter(const segmenter::DictionarySources& s)
      : trie(s.word_list.string(), ""), model(s.model.string()), query(&trie, &model) {}
  size_t cut(const std::string& run) const {
    cppjieba::RuneStrArray runes;
    std::vector<cppjieba::WordRange> ranges;
    cppjieba::DecodeUTF8RunesInString(run.data(), run.size(), runes);
    query.Cut(runes.begin(), runes.end(), ranges, true);
    return ranges.size();
  }
  cppjieba::DictTrie trie;
  cppjieba::HMMModel model;
  cppjieba::QuerySegment query;
};

struct Memory {
  double rss_mb = 0, pss_mb = 0, pss_anon_mb = 0, pss_file_mb = 0;
};

Memory memory_now() {
  Memory m;
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    char key[64];
    double kb = 0;
    if (std::sscanf(line.c_str(), "%63s %lf kB", key, &kb) != 2) continue;
    std::string_view k(key);
    if (k == "Rss:") m.rss_mb = kb / 1024;
    if (k == "Pss:") m.pss_mb = kb / 1024;
    if (k == "Pss_Anon:") m.pss_anon_mb = kb / 1024;
    if (k == "Pss_File:") m.pss_file_mb = kb / 1024;
  }
  return m;
}

double seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct FirstUse {
  Memory before, after, after_text;
  double wall_ms = 0, cpu_ms = 0;
};

enum class Kind { Old, Cold, Warm };

// Runs in the child: the first Chinese text, then 64 KiB more.
FirstUse first_use(Kind kind, const fs::path& cache) {
  const std::string text = mixed_text(64 * 1024);
  const std::vector<std::string> runs = han_runs(text);
  FirstUse r;
  r.before = memory_now();
  double wall = seconds(CLOCK_MONOTONIC), cpu = seconds(CLOCK_PROCESS_CPUTIME_ID);
  std::unique_ptr<OldSegmenter> old;
  if (kind == Kind::Old) {
    old = std::make_unique<OldSegmenter>(sources());
    benchmark::DoNotOptimize(old->cut("我来到北京清华大学"));
  } else {
    tokenize::set_cache_dir(cache);
    benchmark::DoNotOptimize(tokenize_for_search("我来到北京清华大学"));
  }
  r.wall_ms = (seconds(CLOCK_MONOTONIC) - wall) * 1e3;
  r.cpu_ms = (seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) * 1e3;
  r.after = memory_now();
  if (old)
    for (const auto& run : runs) benchmark::DoNotOptimize(old->cut(run));
  else
    benchmark::DoNotOptimize(tokenize_for_search(text));
  r.after_text = memory_now();
  return r;
}

constexpr const char* kChildFlag = "--first-use-child";

// A fresh process of this program (never a fork: the parent may hold dictionaries already) runs one
// first use and writes its figures to the pipe.
FirstUse in_child(Kind kind, const fs::path& cache) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    std::string k = std::to_string(int(kind));
    execl("/proc/self/exe", "segmenter_dictionary_bench", kChildFlag, k.c_str(), cache.c_str(), nullptr);
    _exit(127);
  }
  close(fds[1]);
  FirstUse r{};
  ssize_t n = read(fds[0], &r, sizeof r);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (n != sizeof r) return {};
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_DictionaryFirstUse(benchmark::State& state) {
  if (sources().word_list.empty()) {
    state.SkipWithError("no dictionary");
    return;
  }
  std::string tmpl = (fs::temp_directory_path() / "ld-segbench-XXXXXX").string();
  const fs::path cache(mkdtemp(tmpl.data()));
  constexpr int kRounds = 5;
  std::map<Kind, std::vector<FirstUse>> runs;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      runs[Kind::Old].push_back(in_child(Kind::Old, cache));
      std::error_code ec;
      fs::remove(cache / segmenter::kCompiledFileName, ec);
      runs[Kind::Cold].push_back(in_child(Kind::Cold, cache));
      runs[Kind::Warm].push_back(in_child(Kind::Warm, cache));
    }
  }
  std::error_code ec;
  fs::remove_all(cache, ec);
  const char* names[] = {"old", "cold", "warm"};
  std::fprintf(stderr,
               "first use   wall ms  cpu ms | RSS MB before/after/+64KiB | PSS MB before/after/+64KiB | "
               "PSS anon/file after +64KiB\n");
  for (auto& [kind, list] : runs) {
    auto pick = [&](auto field) {
      std::vector<double> v;
      for (const auto& r : list) v.push_back(field(r));
      return median(v);
    };
    double wall = pick([](const FirstUse& r) { return r.wall_ms; });
    double cpu = pick([](const FirstUse& r) { return r.cpu_ms; });
    std::fprintf(stderr, "%-9s %9.1f %7.1f | %7.1f %7.1f %7.1f | %7.1f %7.1f %7.1f | %7.1f %7.1f\n", names[int(kind)],
                 wall, cpu, pick([](const FirstUse& r) { return r.before.rss_mb; }),
                 pick([](const FirstUse& r) { return r.after.rss_mb; }),
                 pick([](const FirstUse& r) { return r.after_text.rss_mb; }),
                 pick([](const FirstUse& r) { return r.before.pss_mb; }),
                 pick([](const FirstUse& r) { return r.after.pss_mb; }),
                 pick([](const FirstUse& r) { return r.after_text.pss_mb; }),
                 pick([](const FirstUse& r) { return r.after_text.pss_anon_mb; }),
                 pick([](const FirstUse& r) { return r.after_text.pss_file_mb; }));
    state.counters[std::string(names[int(kind)]) + "_first_ms"] = wall;
    state.counters[std::string(names[int(kind)]) + "_pss_growth_mb"] =
        pick([](const FirstUse& r) { return r.after_text.pss_mb - r.before.pss_mb; });
  }
}
BENCHMARK(BM_DictionaryFirstUse)->Unit(benchmark::kMillisecond)->Iterations(1);

// Cutting the Chinese runs of 64 KiB of mixed text once loaded, old trie and compiled layout side by
// side (interleaved by the repetitions).
void BM_CutRunsOld(benchmark::State& state) {
  static const OldSegmenter old(sources());
  const auto runs = han_runs(mixed_text(64 * 1024));
  for (auto _ : state)
    for (const auto& run : runs) benchmark::DoNotOptimize(old.cut(run));
  state.SetBytesProcessed(int64_t(state.iterations()) * 64 * 1024);
}

void BM_CutRunsCompiled(benchmark::State& state) {
  static const auto loaded = segmenter::LoadedDictionary::load(sources(), std::nullopt);
  const auto runs = han_runs(mixed_text(64 * 1024));
  std::vector<std::vector<char32_t>> chars;
  for (const auto& run : runs) {
    chars.emplace_back();
    for (size_t i = 0; i < run.size();) chars.back().push_back(lumadrift::utf8::decode(run, i));
  }
  std::vector<segmenter::WordSpan> spans;
  for (auto _ : state) {
    for (const auto& c : chars) {
      spans.clear();
      segmenter::cut_for_search(loaded->dictionary(), c, spans);
      benchmark::DoNotOptimize(spans.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 64 * 1024);
}

void BM_CutRuns(benchmark::State& state) {
  if (state.range(0) == 0)
    BM_CutRunsOld(state);
  else
    BM_CutRunsCompiled(state);
}
// 0: old, 1: compiled; with --benchmark_enable_random_interleaving the repetitions alternate.
BENCHMARK(BM_CutRuns)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == kChildFlag) {
    FirstUse r = first_use(Kind(std::stoi(argv[2])), argv[3]);
    return write(STDOUT_FILENO, &r, sizeof r) == sizeof r ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
