#pragma once
// ThreadPool: an elastic set of worker threads fed from one queue. A job that finds no idle worker
// starts another thread (up to the maximum); a worker idle for the keep-alive period exits. Idle
// workers wait on a condition variable, so the hot path never creates a thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumadrift::runtime::detail {

// One unit of work. run() must not throw: the task wrapper catches and stores what the body throws.
class Job {
 public:
  virtual ~Job() = default;
  virtual void run() noexcept = 0;
};

class ThreadPool {
 public:
  // `name` (at most 15 bytes) names the worker threads, for debuggers and `top -H`.
  ThreadPool(std::string name, std::size_t max_threads, std::chrono::nanoseconds keep_alive);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Shuts down. Must not run on one of this pool's own workers.
  ~ThreadPool();

  // Queues `job`; throws lumadrift::Error once the pool is shut down.
  void submit(std::unique_ptr<Job> job);

  // Stops accepting jobs, lets the workers run every job already accepted, and joins them. Blocks as
  // long as a running job blocks. Called from one of the pool's own jobs, it joins every worker but
  // the calling one.
  void shutdown();

  // Live worker threads (for tests and diagnostics).
  std::size_t thread_count() const;

 private:
  void start_worker_locked();
  void worker_main(std::uint64_t id);

  const std::string name_;
  const std::size_t max_threads_;
  const std::chrono::nanoseconds keep_alive_;

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::unique_ptr<Job>> queue_;
  std::map<std::uint64_t, std::thread> threads_;  // live workers by id
  std::vector<std::thread> exited_;               // workers that left on keep-alive, still to join
  std::uint64_t next_id_ = 1;
  std::size_t idle_ = 0;  // workers waiting for work
  bool stopping_ = false;
};

}  // namespace lumadrift::runtime::detail
