#include "agent-core/src/web_fetch/process_tree_memory.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <map>
#include <string>
#include <string_view>

namespace lumadrift::agent::web {
namespace {

// The whole of a small /proc file (empty when it cannot be read).
std::string read_proc(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

uint64_t number_at(std::string_view text, size_t at) {
  while (at < text.size() && text[at] == ' ') ++at;
  uint64_t value = 0;
  std::from_chars(text.data() + at, text.data() + text.size(), value);
  return value;
}

// The kilobytes after "{name}:" at a line's start, or nothing.
bool field_kb(std::string_view text, std::string_view name, uint64_t& kb) {
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':') {
      kb = number_at(line, name.size() + 1);
      return true;
    }
    at = end + 1;
  }
  return false;
}

// The parent id in /proc/{pid}/stat, after the command name (which may hold blanks and parentheses).
pid_t parent_of(std::string_view stat) {
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos || close + 4 > stat.size()) return -1;
  return static_cast<pid_t>(number_at(stat, close + 4));
}

uint64_t own_memory_kb(pid_t pid) {
  const std::string rollup = read_proc("/proc/" + std::to_string(pid) + "/smaps_rollup");
  uint64_t anon = 0, shmem = 0;
  if (field_kb(rollup, "Pss_Anon", anon)) {
    (void)field_kb(rollup, "Pss_Shmem", shmem);
    return anon + shmem;
  }
  // Kernels before 5.9 have no split of the proportional share: the resident anonymous and
  // shared-memory pages.
  const std::string status = read_proc("/proc/" + std::to_string(pid) + "/status");
  (void)field_kb(status, "RssAnon", anon);
  (void)field_kb(status, "RssShmem", shmem);
  return anon + shmem;
}

}  // namespace

std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      pid_t pid = 0;
      const std::string_view name = entry->d_name;
      const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
      if (ec != std::errc() || end != name.data() + name.size()) continue;
      const pid_t parent = parent_of(read_proc("/proc/" + std::string(name) + "/stat"));
      if (parent > 0) children.emplace(parent, pid);
    }
    ::closedir(proc);
  }
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    const auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

namespace {

uint64_t memory_of(const std::vector<pid_t>& processes) {
  uint64_t kb = 0;
  for (const pid_t pid : processes) kb += own_memory_kb(pid);
  return kb * 1024;
}

}  // namespace

uint64_t process_tree_memory(pid_t root) { return memory_of(process_tree(root)); }

TreeMemoryWatch::TreeMemoryWatch(pid_t root, uint64_t limit, std::function<void()> on_exceeded,
                                 std::chrono::milliseconds interval)
    : on_exceeded_(std::move(on_exceeded)), thread_([this, root, limit, interval] { watch(root, limit, interval); }) {}

TreeMemoryWatch::~TreeMemoryWatch() {
  {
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
