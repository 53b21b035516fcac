/*
 * Reads how long threads ran or waited from the system's per-thread statistics, and formats a
 * rebuild's figures as one log line. Each helper adds its own difference to two process-wide sums
 * when it is destroyed, so a helper still alive is missing from the line. A RebuildTimes keeps the
 * readings taken at its construction and subtracts them in line(), which therefore has to run on
 * the constructing thread.
 */
#include "app/src/search/rebuild/rebuild_times.h"

#include <cstdio>

#include <fmt/format.h>

namespace lumadrift::app {

namespace {
// Atomic because several helpers may end at once. These sums only accumulate, so a reader needs a
// starting value to subtract.
std::atomic<int64_t> helpers_on_core{0};
std::atomic<int64_t> helpers_waiting{0};

double seconds(int64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e9; }
}  // namespace

ThreadSchedule ThreadSchedule::of_this_thread() {
  ThreadSchedule out;
  // "on-core run-queue slices", in nanoseconds.
  if (std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
    long long on_core = 0, waiting = 0;
    // Both numbers must parse, otherwise the zeros stay: "1500000000 20000000 37" gives 1.5 s on a
    // core and 0.02 s waiting.
    if (std::fscanf(f, "%lld %lld", &on_core, &waiting) == 2) out = {on_core, waiting};
    std::fclose(f);
  }
  return out;
}

// Must run on the thread that constructed the object, since both readings are of the calling
// thread.
RebuildHelperTime::~RebuildHelperTime() {
  const ThreadSchedule end = ThreadSchedule::of_this_thread();
  helpers_on_core += end.on_core - start_.on_core;
  helpers_waiting += end.waiting - start_.waiting;
}

ThreadSchedule RebuildHelperTime::total() { return {helpers_on_core.load(), helpers_waiting.load()}; }

RebuildTimes::RebuildTimes()
    : thread_start_(ThreadSchedule::of_this_thread()), helpers_start_(RebuildHelperTime::total()) {}

std::string RebuildTimes::line() const {
  const ThreadSchedule thread = ThreadSchedule::of_this_thread();
  const ThreadSchedule helpers = RebuildHelperTime::total();
  return fmt::format(
      "Full-text rebuild: clearing the old index {:.1f} s in {} transactions (pauses {:.1f} s); {} steps in {} "
      "transactions: "
      "waiting for the segmenting {:.1f} s, pauses left over {:.1f} s, waiting for the lock {:.1f} s, in the step "
      "{:.1f} s (merging {:.1f} s), commits {:.1f} s; {} merging transactions {:.1f} s, their commits {:.1f} s, pauses "
      "{:.1f} s; adding postings {:.1f} s; longest holds: clearing {:.3f} s, step {:.3f} s, merging {:.3f} s; "
      "the rebuild's thread on a core {:.1f} s, waiting for one {:.1f} s; its helpers on a core {:.1f} s, "
      "waiting {:.1f} s",
      clearing, clearing_transactions, clearing_pauses, steps, transactions, segmenting, pause_left, waiting_for_lock,
      in_step, merging_in_step, commits, merging_transactions, merging, merging_commits, merging_pauses, counting,
      longest_clearing, longest_step, longest_merging, seconds(thread.on_core - thread_start_.on_core),
      seconds(thread.waiting - thread_start_.waiting), seconds(helpers.on_core - helpers_start_.on_core),
      seconds(helpers.waiting - helpers_start_.waiting));
}

}  // namespace lumadrift::app
