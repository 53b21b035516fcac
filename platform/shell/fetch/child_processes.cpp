#include "platform/shell/fetch/child_processes.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <unordered_map>

#include "platform/base/proc_files.h"

namespace lumadrift::shell {
namespace {

bool is_same(const ChildProcess& process) {
  const std::string stat = proc::read_file(process.pid, "stat");
  const auto parsed = proc::parse_stat(stat);
  return parsed && parsed->start_ticks == process.start_ticks;
}

}  // namespace

std::vector<ChildProcess> child_processes_named(pid_t parent, std::string_view name) {
  std::vector<ChildProcess> found;
  proc::for_each_process([&](pid_t pid) {
    const std::string stat = proc::read_file(pid, "stat");
    const auto parsed = proc::parse_stat(stat);
    if (parsed && parsed->parent == parent && parsed->name == name)
      found.push_back(ChildProcess{pid, parsed->start_ticks});
  });
  return found;
}

std::vector<ChildProcess> descendants_named(pid_t root, std::string_view name, int depth) {
  std::unordered_map<pid_t, pid_t> parents;
  std::vector<ChildProcess> named;
  proc::for_each_process([&](pid_t pid) {
    const std::string stat = proc::read_file(pid, "stat");
    const auto parsed = proc::parse_stat(stat);
    if (!parsed) return;
    parents.emplace(pid, parsed->parent);
    if (parsed->name == name) named.push_back(ChildProcess{pid, parsed->start_ticks});
  });
  std::vector<ChildProcess> found;
  for (const auto& process : named) {
    pid_t above = process.pid;
    for (int level = 0; level < depth; ++level) {
      const auto it = parents.find(above);
      if (it == parents.end()) break;
      above = it->second;
      if (above == root) {
        found.push_back(process);
        break;
      }
    }
  }
  return found;
}

std::optional<uint64_t> own_memory(const ChildProcess& process) {
  const auto kb = proc::own_memory_kb(process.pid);
  // Read after the figures: an id reused meanwhile gives no figure rather than another's.
  if (!kb || !is_same(process)) return std::nullopt;
  return *kb * 1024;
}

bool kill_process(const ChildProcess& process) {
  // The descriptor holds the process found by its id; checked to be the one meant after opening,
  // the signal cannot reach a process that took over the id.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0));
  if (fd < 0) return false;
  const bool sent = is_same(process) && ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0;
  ::close(fd);
  return sent;
}

}  // namespace lumadrift::shell
