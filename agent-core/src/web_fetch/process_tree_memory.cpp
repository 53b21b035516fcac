/*
 * Sums the memory of a process and its descendants, either once or repeatedly on a watching thread
 * that calls back when the sum passes a limit. Both ways add up readings over a pid list built
 * from parent links. The watch ends after its first callback or when it is destroyed.
 */
#include "agent-core/src/web_fetch/process_tree_memory.h"

#include <map>
#include <string>

#include "platform/base/proc_files.h"

namespace lumadrift::agent::web {

std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  proc::for_each_process([&](pid_t pid) {
    const std::string stat = proc::read_file(pid, "stat");
    const auto parsed = proc::parse_stat(stat);
    if (parsed && parsed->parent > 0) children.emplace(parsed->parent, pid);
  });
  std::vector<pid_t> tree{root};
  // The list grows while it is scanned, so grandchildren are found too: if 10 started 11 and 11
  // started 12, it becomes 10, 11, 12.
  for (size_t i = 0; i < tree.size(); ++i) {
    const auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

namespace {

uint64_t memory_of(const std::vector<pid_t>& processes) {
  uint64_t kb = 0;
  // A pid without a reading adds zero instead of failing the sum.
  for (const pid_t pid : processes) kb += proc::own_memory_kb(pid).value_or(0);
  return kb * 1024;
}

}  // namespace

uint64_t process_tree_memory(pid_t root) { return memory_of(process_tree(root)); }

TreeMemoryWatch::TreeMemoryWatch(pid_t root, uint64_t limit, std::function<void()> on_exceeded,
                                 std::chrono::milliseconds interval)
    : on_exceeded_(std::move(on_exceeded)), thread_([this, root, limit, interval] { watch(root, limit, interval); }) {}

TreeMemoryWatch::~TreeMemoryWatch() {
  {
    // Setting the flag under the mutex keeps the watcher from missing the wake-up between its
    // check and its sleep.
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stop_changed_.notify_all();
  thread_.join();
}

void TreeMemoryWatch::watch(pid_t root, uint64_t limit, std::chrono::milliseconds interval) {
  // The tree is walked again every fifth measure (a walk reads every process's stat); a process the
  // tree starts meanwhile is counted from the next walk.
  constexpr int kWalkEvery = 5;
  std::vector<pid_t> members;
  std::unique_lock lock(mutex_);
  for (int round = 0; !stop_; ++round) {
    // Measuring and the callback run unlocked, so the destructor can set the flag meanwhile.
    lock.unlock();
    if (round % kWalkEvery == 0) members = process_tree(root);
    const uint64_t now = memory_of(members);
    if (now > peak_.load()) peak_.store(now);
    if (now > limit) {
      exceeded_.store(true);
      on_exceeded_();
      return;
    }
    lock.lock();
    stop_changed_.wait_for(lock, interval, [this] { return stop_; });
  }
}

}  // namespace lumadrift::agent::web
