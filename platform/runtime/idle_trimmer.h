#pragma once
// IdleTrimmer: runs a callback once the process's thread pools have gone quiet after work, on a
// thread of its own. Every pool reports each job it finishes (note_job_finished, one atomic add); a
// burst of jobs followed by a whole quiet period without any starts the callback once, which the
// process uses to hand the memory the burst freed back to the system. Idle, it sleeps until the
// next job.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace lumadrift::runtime {

// Called by the thread pools after each job: cheap, and never blocks unless a trimmer sleeps waiting
// for work.
void note_job_finished() noexcept;

// The decision, ticked once per quiet period with the activity counter: true on the first tick that
// finds the counter where the previous tick left it after it had moved.
class QuietDetector {
 public:
  explicit QuietDetector(std::uint64_t activity) : seen_(activity) {}
  bool tick(std::uint64_t activity);

 private:
  std::uint64_t seen_;
  bool moved_ = false;
};

class IdleTrimmer {
 public:
  IdleTrimmer(std::chrono::nanoseconds quiet, std::function<void()> on_quiet);
  IdleTrimmer(const IdleTrimmer&) = delete;
  IdleTrimmer& operator=(const IdleTrimmer&) = delete;
  // Stops the thread; a callback already running is waited for.
  ~IdleTrimmer();

 private:
  void main();

  const std::chrono::nanoseconds quiet_;
  const std::function<void()> on_quiet_;
  // The job count when the trimmer was made: jobs that end before its thread first runs are work too.
  const std::uint64_t made_at_;
  bool stopping_ = false;  // guarded by the process-wide wake-up mutex
  std::thread thread_;
};

}  // namespace lumadrift::runtime
