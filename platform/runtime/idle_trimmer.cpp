#include "platform/runtime/idle_trimmer.h"

#include <pthread.h>

#include <condition_variable>
#include <utility>

namespace lumadrift::runtime {
namespace {

std::atomic<std::uint64_t> jobs_finished{0};
std::atomic<int> sleepers{0};  // trimmers waiting for the first job of a burst

// Leaked, so a pool thread finishing a job during exit never meets a destroyed mutex.
std::mutex& wake_mutex() {
  static auto* const m = new std::mutex;
  return *m;
}
std::condition_variable& wake() {
  static auto* const cv = new std::condition_variable;
  return *cv;
}

}  // namespace

void note_job_finished() noexcept {
  jobs_finished.fetch_add(1);
  // The count is raised before `sleepers` is read, and a trimmer raises `sleepers` before it reads the
  // count (all sequentially consistent): either it sees the new count or we see it asleep.
  if (sleepers.load() > 0) {
    std::lock_guard lock(wake_mutex());
    wake().notify_all();
  }
}

bool QuietDetector::tick(std::uint64_t activity) {
  if (activity != seen_) {
    seen_ = activity;
    moved_ = true;
    return false;
  }
  return std::exchange(moved_, false);
}

IdleTrimmer::IdleTrimmer(std::chrono::nanoseconds quiet, std::function<void()> on_quiet)
    : quiet_(quiet), on_quiet_(std::move(on_quiet)), made_at_(jobs_finished.load()), thread_([this] { main(); }) {}

IdleTrimmer::~IdleTrimmer() {
  {
    std::lock_guard lock(wake_mutex());
    stopping_ = true;
  }
  wake().notify_all();
  thread_.join();
}

void IdleTrimmer::main() {
  pthread_setname_np(pthread_self(), "ld-idle-trim");
  std::unique_lock lock(wake_mutex());
  std::uint64_t idle_at = made_at_;
  QuietDetector detector(idle_at);
  for (;;) {
    // Asleep until a job ends: an idle process has no timer waking it.
    sleepers.fetch_add(1);
    wake().wait(lock, [&] { return stopping_ || jobs_finished.load() != idle_at; });
    sleepers.fetch_sub(1);
    if (stopping_) return;
    // Then one tick per quiet period until a period passes without a job.
    for (;;) {
      if (wake().wait_for(lock, quiet_, [&] { return stopping_; })) return;
      if (detector.tick(jobs_finished.load())) break;
    }
    idle_at = jobs_finished.load();
    lock.unlock();
    on_quiet_();
    lock.lock();
  }
}

}  // namespace lumadrift::runtime
