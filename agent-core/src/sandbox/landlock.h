#pragma once
// The sandbox's second backend, for machines where bubblewrap cannot build a world (unprivileged
// user namespaces refused, as on many desktops): the kernel's Landlock rules on paths, from the same
// table of places as bubblewrap's world, with the system-call filter and no_new_privs. Nothing of a
// user namespace is needed.
//
// The rules belong to a thread: a thread of its own takes them and starts the child, which keeps
// them with everything it starts; the thread then ends. Nothing else of this process is confined.

#include <cstdint>
#include <functional>
#include <optional>

#include <sys/types.h>

#include "agent-core/src/process_api/spawn_spec.h"

namespace lumadrift::agent::sandbox {

// The kernel's Landlock version (0: none, or turned off).
long landlock_abi();

// Runs `start` (which starts a child and must not throw) on a new thread confined by `rules`, and
// waits for it. Throws Error, without calling `start`, when the thread could not be confined.
// Without the network every socket the command asks for is refused by this program (a user
// notification of the filter), and the network ones are counted for the process `start` started.
void start_confined(const KernelConfinement& rules, const std::function<void()>& start);

// How many network sockets the confined process `pid` and what it started were refused so far:
// the record a network namespace's counters keep under bubblewrap. Nothing for another process,
// or once all of them have ended.
std::optional<uint64_t> confined_network_refusals(pid_t pid);

}  // namespace lumadrift::agent::sandbox
