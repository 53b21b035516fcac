#include "platform/runtime/thread_pool.h"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "platform/base/error.h"
#include "platform/runtime/idle_trimmer.h"

namespace lumadrift::runtime::detail {

ThreadPool::ThreadPool(std::string name, std::size_t max_threads, std::chrono::nanoseconds keep_alive)
    : name_(std::move(name)), max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {}

ThreadPool::~ThreadPool() {
  shutdown();
  // Only a pool destroyed from its own job still holds a worker here; it cannot join itself.
  for (auto& [id, thread] : threads_) {
    if (thread.joinable()) thread.detach();
  }
}

void ThreadPool::submit(std::unique_ptr<Job> job) {
  std::vector<std::thread> reaped;
  {
    std::unique_lock lock(mutex_);
    if (stopping_) throw Error("runtime is shut down");
    queue_.push_back(std::move(job));
    // Workers that left on keep-alive hold their stacks until joined; they have finished, so joining
    // them (outside the lock) is quick.
    reaped.swap(exited_);
    if (idle_ >= queue_.size()) {
      // An idle worker will take it. Counting waiters that were woken but have not yet run keeps
      // two quick submits from both relying on one idle worker.
      lock.unlock();
      work_ready_.notify_one();
    } else if (threads_.size() < max_threads_) {
      try {
        start_worker_locked();
      } catch (const std::system_error& e) {
        // Out of threads: a busy worker takes the job when it is free; with none at all, refuse it.
        if (threads_.empty()) {
          queue_.pop_back();
          exited_ = std::move(reaped);  // still to join: a joinable std::thread must not be dropped
          throw Error::format("cannot start a worker thread: {}", e.what());
        }
      }
    }
  }
  for (auto& thread : reaped) thread.join();
}

void ThreadPool::start_worker_locked() {
  const std::uint64_t id = next_id_++;
  // The worker's first step takes the mutex, which we hold, so it finds itself in threads_.
  threads_.emplace(id, std::thread([this, id] { worker_main(id); }));
}

void ThreadPool::worker_main(std::uint64_t id) {
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      std::unique_ptr<Job> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job->run();
      job.reset();  // the task's captures are released outside the lock
      note_job_finished();
      lock.lock();
      continue;
    }
    if (stopping_) return;  // shutdown() joins us
    ++idle_;
    const bool woken = work_ready_.wait_for(lock, keep_alive_, [&] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woken) {
      // Idle for the whole keep-alive: leave, and let the next submit or shutdown join us.
      if (auto it = threads_.find(id); it != threads_.end()) {
        exited_.push_back(std::move(it->second));
        threads_.erase(it);
      }
      return;
    }
  }
}

void ThreadPool::shutdown() {
  std::vector<std::thread> to_join;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    const auto self = std::this_thread::get_id();
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->second.get_id() == self) {
        ++it;  // a job shutting down its own pool: that worker stays for a later shutdown
      } else {
        to_join.push_back(std::move(it->second));
        it = threads_.erase(it);
      }
    }
    for (auto& thread : exited_) to_join.push_back(std::move(thread));
    exited_.clear();
  }
  work_ready_.notify_all();
  for (auto& thread : to_join) thread.join();
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

}  // namespace lumadrift::runtime::detail
