#pragma once
// What /proc tells of a process: its small files read whole, its stat line's command name, parent
// and start time, and the memory it holds of its own. Shared by the meters that watch child
// processes, so each reads the kernel's formats the same way.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumadrift::proc {

// The whole of /proc/<pid>/<file> (empty when it cannot be read, e.g. once the process has ended).
std::string read_file(pid_t pid, std::string_view file);

struct Stat {
  std::string_view name;  // the command name, which may hold blanks and parentheses
  pid_t parent = -1;
  uint64_t start_ticks = 0;  // clock ticks after boot
};

// The fields of a /proc/<pid>/stat text (views into it); nothing when it is not one.
std::optional<Stat> parse_stat(std::string_view stat);

// Calls `visit` with the id of every process /proc lists.
void for_each_process(const std::function<void(pid_t)>& visit);

// The kilobytes a process holds of its own: the proportional share of its anonymous and
// shared-memory pages (pages it shares with another count half), or, on kernels before 5.9, which
// do not split that share, its resident anonymous and shared-memory pages. Nothing when neither
// file can be read.
std::optional<uint64_t> own_memory_kb(pid_t pid);

}  // namespace lumadrift::proc
