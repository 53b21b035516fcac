#pragma once
// The memory a process and every process it started hold of their own, measured from outside: the
// proportional share (PSS) of their anonymous and shared-memory pages, read from /proc. Pages that
// several of them map count once over the tree, and the program files they map do not count at
// all, so the figure is what the tree costs the machine beyond its code. A process cannot hide from
// it by leaving its group or its session; only one that its parent's death handed to init leaves
// the tree (and its group is still ended with the tree's leader).

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumadrift::agent::web {

// The process ids of `root` and its descendants (by parent id), `root` first.
std::vector<pid_t> process_tree(pid_t root);

// The memory of `root`'s tree in bytes (0 once it has ended).
uint64_t process_tree_memory(pid_t root);

// Measures the tree every `interval` on a thread of its own (finding its members anew every fifth
// time) and calls `on_exceeded` (on that thread, once) when it passes `limit`; stops when dropped.
class TreeMemoryWatch {
 public:
  TreeMemoryWatch(pid_t root, uint64_t limit, std::function<void()> on_exceeded,
                  std::chrono::milliseconds interval = std::chrono::milliseconds(100));
  ~TreeMemoryWatch();
  TreeMemoryWatch(const TreeMemoryWatch&) = delete;
  TreeMemoryWatch& operator=(const TreeMemoryWatch&) = delete;

  bool exceeded() const { return exceeded_.load(); }
  // The largest figure measured so far.
  uint64_t peak() const { return peak_.load(); }

 private:
  void watch(pid_t root, uint64_t limit, std::chrono::milliseconds interval);

  std::function<void()> on_exceeded_;
  std::atomic<bool> exceeded_{false};
  std::atomic<uint64_t> peak_{0};
  std::mutex mutex_;
  std::condition_variable stop_changed_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace lumadrift::agent::web
