#pragma once
// Several copies of one job on the blocking pool, for work that threads share out among themselves
// (each takes its next items from a counter). The group joins its workers before it goes, also when
// the caller leaves by an exception, so no worker outlives the state it reads.

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "platform/runtime/runtime.h"

namespace lumadrift::runtime {

class WorkerGroup {
 public:
  WorkerGroup(size_t count, std::function<void()> work) : work_(std::move(work)) {
    tasks_.reserve(count);
    for (size_t i = 0; i < count; ++i) tasks_.push_back(spawn_blocking([this] { work_(); }));
  }
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;
  // Joins what is left and drops failures: the caller either joined already or is failing itself.
  ~WorkerGroup() {
    for (auto& t : tasks_) {
      try {
        if (t.valid()) t.join();
      } catch (...) {
      }
    }
  }

  // Waits for every worker, then rethrows the first failure among them.
  void join() {
    std::exception_ptr first;
    for (auto& t : tasks_) {
      try {
        if (t.valid()) t.join();
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
    if (first) std::rethrow_exception(first);
  }

 private:
  std::function<void()> work_;
  std::vector<JoinHandle<void>> tasks_;
};

}  // namespace lumadrift::runtime
