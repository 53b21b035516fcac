#pragma once
// Abstract Unix sockets live in the network namespace, not in the file system, so no mask over a
// folder hides them: a command that shares the network could reach every abstract socket on the
// desktop (the display server's, buses started on abstract addresses). The kernel's Landlock scope
// for abstract sockets (Landlock ABI 6 and later) stops a process and everything it starts from
// connecting to abstract sockets made outside it; sockets it makes itself still work.
//
// The scope is held by one thread of the process that lives as long as the process and starts
// every scoped child, so only those children and their descendants carry it. It must outlive its
// children: bubblewrap asks the kernel to kill it when the thread that started it ends (the
// parent-death signal follows the thread, not the process). Where the kernel lacks the scope
// nothing changes.
#include <functional>

namespace lumadrift::agent {

// Whether this kernel can scope abstract Unix sockets (asked once).
bool abstract_socket_scope_available();

// Runs `start` (which starts a child and must not throw) on the scoped thread and waits for it.
// That thread took the scope when it began: its no_new_privs is set (the kernel requires it of an
// unprivileged caller) and it cannot connect to abstract Unix sockets made outside its domain. When
// the kernel refused the domain, the child starts without it.
void start_in_abstract_socket_scope(const std::function<void()>& start);

}  // namespace lumadrift::agent
