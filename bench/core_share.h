#pragma once
// How much of a core a single-threaded benchmark got: on a shared machine the wall time of CPU-bound
// work is its CPU time stretched by the wait for a core, which no change to the code removes. Each
// timed pass is measured both ways; the counters show the target beside the time the work took on
// the core ("cpu_ms", judged against "target_ms") and the share of the wall time it ran
// ("core_share": 1 on an idle machine).
//
// Work spread over threads of its own (an image library's pool, say) is timed on the process's CPU
// clock instead: "cpu_ms" is then the work of every thread and "core_share" the cores it kept busy,
// which on a loaded machine shows how far the wall time was stretched by the wait for cores.
#include <time.h>

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

namespace lumadrift::bench {

class CoreShare {
 public:
  // The counters are in milliseconds, or in microseconds ("target_us", ...) when `micro`.
  enum class Clock { thread, process };
  explicit CoreShare(double target, bool micro = false, Clock clock = Clock::thread)
      : target_(target), micro_(micro), clock_(clock) {}

  // Times `work` once, on the wall clock and on this thread's CPU clock.
  template <typename Work>
  void time(Work&& work) {
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = now_cpu_ms();
    work();
    cpu_ms_ += now_cpu_ms() - cpu_start;
    wall_ms_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_start).count();
    ++passes_;
  }

  void report(benchmark::State& state) const {
    if (passes_ == 0) return;
    const double scale = micro_ ? 1e3 : 1;
    const char* unit = micro_ ? "_us" : "_ms";
    state.counters[std::string("target") + unit] = target_;
    state.counters[std::string("cpu") + unit] = cpu_ms_ / passes_ * scale;
    state.counters[std::string("wall") + unit] = wall_ms_ / passes_ * scale;
    state.counters["core_share"] = wall_ms_ > 0 ? cpu_ms_ / wall_ms_ : 1;
  }

 private:
  double now_cpu_ms() const {
    timespec ts{};
    clock_gettime(clock_ == Clock::thread ? CLOCK_THREAD_CPUTIME_ID : CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  }

  double target_;
  bool micro_;
  Clock clock_;
  double cpu_ms_ = 0, wall_ms_ = 0;
  long passes_ = 0;
};

}  // namespace lumadrift::bench
