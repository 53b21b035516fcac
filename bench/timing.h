#pragma once
// Wall and CPU time of one call, for the benchmarks that compare a call of ours with another
// program's run in the same process (its CPU time is counted as the children's).

#include <sys/resource.h>

#include <chrono>
#include <functional>

namespace lumadrift::bench {

inline double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

struct Timing {
  double wall = 0;
  double cpu = 0;
};

// Wall and CPU seconds of `f`; `who` picks whose CPU time counts (RUSAGE_SELF or RUSAGE_CHILDREN).
inline Timing timing_of(int who, const std::function<void()>& f) {
  const double cpu_start = cpu_seconds(who);
  const auto start = std::chrono::steady_clock::now();
  f();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          cpu_seconds(who) - cpu_start};
}

}  // namespace lumadrift::bench
