#include "platform/base/proc_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

namespace lumadrift::proc {
namespace {

uint64_t number_at(std::string_view text, size_t at) {
  while (at < text.size() && text[at] == ' ') ++at;
  uint64_t value = 0;
  std::from_chars(text.data() + at, text.data() + text.size(), value);
  return value;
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

std::string read_file(pid_t pid, std::string_view file) {
  std::string path = "/proc/" + std::to_string(pid) + "/";
  path += file;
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

std::optional<Stat> parse_stat(std::string_view stat) {
  // The name is cut at the first "(" and the last ")": it may hold either.
  const size_t open = stat.find('(');
  const size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  Stat out;
  out.name = stat.substr(open + 1, close - open - 1);
  // After ") ": the state (field 3), the parent (field 4), ... the start time (field 22).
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

void for_each_process(const std::function<void(pid_t)>& visit) {
  DIR* listing = ::opendir("/proc");
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view id = entry->d_name;
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), pid);
    if (ec == std::errc() && end == id.data() + id.size()) visit(pid);
  }
  ::closedir(listing);
}

std::optional<uint64_t> own_memory_kb(pid_t pid) {
  uint64_t anon = 0, shmem = 0;
  const std::string rollup = read_file(pid, "smaps_rollup");
  if (field_kb(rollup, "Pss_Anon", anon)) {
    (void)field_kb(rollup, "Pss_Shmem", shmem);
    return anon + shmem;
  }
  const std::string status = read_file(pid, "status");
  if (!field_kb(status, "RssAnon", anon)) return std::nullopt;
  (void)field_kb(status, "RssShmem", shmem);
  return anon + shmem;
}

}  // namespace lumadrift::proc
