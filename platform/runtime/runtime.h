#pragma once
// The runtime: `spawn` runs a plain blocking callable on the elastic task pool, `spawn_blocking` on
// the separate pool for file, process and other long blocking work; both return a JoinHandle.
// `Runtime` owns the two pools; `Runtime::global()` is the process-wide one the free functions use.

#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>

#include "platform/runtime/task_pool.h"
#include "platform/runtime/thread_pool.h"

namespace lumadrift::runtime {

// Default maximum of the task pool: max(64, 8 × cores).
std::size_t default_max_workers();

class Runtime {
 public:
  struct Options {
    std::size_t max_workers = default_max_workers();
    std::size_t max_blocking = 512;
    // How long an idle worker waits for work before its thread exits.
    std::chrono::nanoseconds keep_alive = std::chrono::seconds(10);
  };

  Runtime();
  explicit Runtime(Options options);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Shuts down. Must not run inside one of this runtime's own tasks.
  ~Runtime();

  // Both throw lumadrift::Error after shutdown().
  template <class F>
  JoinHandle<TaskResult<F>> spawn(F&& body) {
    return submit(*tasks_, std::forward<F>(body));
  }
  template <class F>
  JoinHandle<TaskResult<F>> spawn_blocking(F&& body) {
    return submit(*blocking_, std::forward<F>(body));
  }

  // Stops accepting tasks, runs every task already accepted to its end and joins the worker threads.
  // Blocks as long as a running task blocks, so long waits inside tasks should honour a token.
  void shutdown();

  // Live worker threads of each pool (diagnostics and tests).
  std::size_t worker_count() const;
  std::size_t blocking_count() const;

  // The process-wide runtime. It lives until the process ends and is never torn down at exit, so
  // exiting never waits for its tasks.
  static Runtime& global();

 private:
  template <class F>
  static JoinHandle<TaskResult<F>> submit(detail::ThreadPool& pool, F&& body) {
    using T = TaskResult<F>;
    auto state = std::make_shared<detail::TaskState<T>>();
    pool.submit(std::make_unique<detail::TaskJob<T, std::decay_t<F>>>(std::decay_t<F>(std::forward<F>(body)), state));
    return JoinHandle<T>(std::move(state));
  }

  std::unique_ptr<detail::ThreadPool> tasks_;
  std::unique_ptr<detail::ThreadPool> blocking_;
};

// Runs `body` on the global runtime's task pool.
template <class F>
JoinHandle<TaskResult<F>> spawn(F&& body) {
  return Runtime::global().spawn(std::forward<F>(body));
}

// Runs `body` on the global runtime's blocking pool (file, process and other long blocking work).
template <class F>
JoinHandle<TaskResult<F>> spawn_blocking(F&& body) {
  return Runtime::global().spawn_blocking(std::forward<F>(body));
}

}  // namespace lumadrift::runtime
