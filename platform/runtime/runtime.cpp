#include "platform/runtime/runtime.h"

#include <algorithm>
#include <thread>

#include "platform/runtime/allocator.h"
#include "platform/runtime/idle_trimmer.h"

namespace lumadrift::runtime {

std::size_t default_max_workers() {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(64, 8 * cores);
}

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : tasks_(std::make_unique<detail::ThreadPool>("ld-task", options.max_workers, options.keep_alive)),
      blocking_(std::make_unique<detail::ThreadPool>("ld-blocking", options.max_blocking, options.keep_alive)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  // Tasks first: they may still hand blocking work to the other pool while they finish.
  tasks_->shutdown();
  blocking_->shutdown();
}

std::size_t Runtime::worker_count() const { return tasks_->thread_count(); }
std::size_t Runtime::blocking_count() const { return blocking_->thread_count(); }

Runtime& Runtime::global() {
  // Deliberately leaked: static destruction must not join workers that may be inside long waits.
  static Runtime* const runtime = new Runtime();
  // Work on the pools frees memory in every arena it used and fills caches; five seconds after the
  // last job the process empties the caches and hands the memory back (release_memory_when_quiet),
  // once per burst. Leaked with the runtime.
  static IdleTrimmer* const trimmer = new IdleTrimmer(std::chrono::seconds(5), release_memory_when_quiet);
  (void)trimmer;
  return *runtime;
}

}  // namespace lumadrift::runtime
