#pragma once
// The program's own child processes as /proc shows them: found by parent and command name, known by
// their id and start time (an id alone may be reused once the process has ended), measured by what
// they hold of their own, and ended only while they are still the process that was found.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lumadrift::shell {

struct ChildProcess {
  pid_t pid = 0;
  uint64_t start_ticks = 0;  // clock ticks after boot

  bool operator==(const ChildProcess&) const = default;
};

// The direct children of `parent` whose command name (/proc/<pid>/comm, cut at 15 bytes by the
// kernel) is `name`.
std::vector<ChildProcess> child_processes_named(pid_t parent, std::string_view name);

// The processes named `name` below `root` at most `depth` levels down (WebKit starts its page
// processes through bubblewrap, three levels under the program).
std::vector<ChildProcess> descendants_named(pid_t root, std::string_view name, int depth);

// The memory `process` holds of its own in bytes: the proportional share of its anonymous and
// shared-memory pages, so pages it shares with another process count half here. Nothing once it
// has ended (or when it is another process by now).
std::optional<uint64_t> own_memory(const ChildProcess& process);

// Sends SIGKILL to `process` unless it has ended; false when it had (or is another process by now).
bool kill_process(const ChildProcess& process);

}  // namespace lumadrift::shell
