#pragma once
// Where a full-text rebuild's time goes, logged in one line at its end: the wall time of each of its
// phases, and how long its thread and its helper threads were on a core or waiting for one. The
// rebuild runs at background priority beside the window, so the same work takes longer on a busy
// machine: the line tells the work from the wait.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace lumadrift::app {

// The calling thread's time on a core and waiting in a run queue so far, in nanoseconds (zeros where
// the system does not tell).
struct ThreadSchedule {
  int64_t on_core = 0;
  int64_t waiting = 0;
  static ThreadSchedule of_this_thread();
};

// The helper threads' schedule, summed over the rebuilds of this process: a helper adds its own
// from construction to destruction.
class RebuildHelperTime {
 public:
  RebuildHelperTime() : start_(ThreadSchedule::of_this_thread()) {}
  ~RebuildHelperTime();
  RebuildHelperTime(const RebuildHelperTime&) = delete;
  RebuildHelperTime& operator=(const RebuildHelperTime&) = delete;
  static ThreadSchedule total();

 private:
  ThreadSchedule start_;
};

struct RebuildTimes {
  using Clock = std::chrono::steady_clock;
  // Seconds since `t`.
  static double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

  // Setting the old index and postings aside and emptying them, with the writers' pauses between.
  double clearing = 0, clearing_pauses = 0;
  int64_t clearing_transactions = 0;
  // The steps and their transactions: waiting for their rows' segmenting (each step's rows are
  // segmented while the step before holds the lock), the rest of the writers' pause, waiting for the
  // lock, the steps' hold before their commit (merging bites inside it apart), the commits.
  double segmenting = 0, pause_left = 0, waiting_for_lock = 0, in_step = 0, merging_in_step = 0, commits = 0;
  int64_t steps = 0, transactions = 0;
  // The merging left after a step, in transactions of its own with the writers' pause between.
  double merging = 0, merging_commits = 0, merging_pauses = 0;
  int64_t merging_transactions = 0;
  // Adding a step's counted terms to the frequent terms' postings after its commit.
  double counting = 0;
  // The longest hold of the lock by each kind of transaction.
  double longest_clearing = 0, longest_step = 0, longest_merging = 0;

  // Starts the count of the rebuild's thread and its helpers.
  RebuildTimes();
  std::string line() const;

 private:
  ThreadSchedule thread_start_;
  ThreadSchedule helpers_start_;
};

}  // namespace lumadrift::app
