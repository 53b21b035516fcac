#include "platform/shell/fetch/child_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <string>

namespace lumadrift::shell {
namespace {

// The whole of a small /proc file (empty when it cannot be read).
std::string read_proc(pid_t pid, const char* file) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + file;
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

// What /proc/<pid>/stat says of the process: its command name (which may hold blanks and
// parentheses, hence the last ")"), its parent and its start time.
struct Stat {
  std::string_view name;
  pid_t parent = -1;
  uint64_t start_ticks = 0;
};

std::optional<Stat> parse_stat(std::string_view stat) {
  const size_t open = stat.find('(');
  const size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  Stat out;
  out.name = stat.substr(open + 1, close - open - 1);
  // After ") ": the state, then the parent (field 4), ... the start time (field 22).
  size_t at = close + 2;
  for (int field = 3; field <= 22 && at < stat.size(); ++field) {
    if (field == 4) out.parent = static_cast<pid_t>(number_at(stat, at));
    if (field == 22) out.start_ticks = number_at(stat, at);
    const size_t blank = stat.find(' ', at);
    if (blank == std::string_view::npos) break;
    at = blank + 1;
  }
  return out;
}

bool is_same(const ChildProcess& process) {
  const std::string stat = read_proc(process.pid, "stat");
  const auto parsed = parse_stat(stat);
  return parsed && parsed->start_ticks == process.start_ticks;
}

// The kilobytes after "{name}:" at a line's start.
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

}  // namespace

std::vector<ChildProcess> child_processes_named(pid_t parent, std::string_view name) {
  std::vector<ChildProcess> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view id = entry->d_name;
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), pid);
    if (ec != std::errc() || end != id.data() + id.size()) continue;
    const std::string stat = read_proc(pid, "stat");
    const auto parsed = parse_stat(stat);
    if (parsed && parsed->parent == parent && parsed->name == name)
      found.push_back(ChildProcess{pid, parsed->start_ticks});
  }
  ::closedir(proc);
  return found;
}

std::optional<uint64_t> own_memory(const ChildProcess& process) {
  const std::string rollup = read_proc(process.pid, "smaps_rollup");
  uint64_t anon = 0, shmem = 0;
  bool read = field_kb(rollup, "Pss_Anon", anon);
  if (read) {
    (void)field_kb(rollup, "Pss_Shmem", shmem);
  } else {
    // Kernels before 5.9 do not split the proportional share: the resident anonymous and
    // shared-memory pages.
    const std::string status = read_proc(process.pid, "status");
    read = field_kb(status, "RssAnon", anon);
    (void)field_kb(status, "RssShmem", shmem);
  }
  // Read after the figures: an id reused meanwhile gives no figure rather than another's.
  if (!read || !is_same(process)) return std::nullopt;
  return (anon + shmem) * 1024;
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
