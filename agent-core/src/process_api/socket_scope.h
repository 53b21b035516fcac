#pragma once
// Abstract Unix sockets live in the network namespace, not in the file system, so no mask over a
// folder hides them: a command that shares the network could reach every abstract socket on the
// desktop (the display server's, buses started on abstract addresses). The kernel's Landlock scope
// for abstract sockets (Landlock ABI 6 and later) stops a process and everything it starts from
// connecting to abstract sockets made outside it; sockets it makes itself still work.
//
// The scope is taken on a thread of its own just before the child is started, so only the child
// and its descendants carry it. Where the kernel lacks it nothing changes.

namespace lumadrift::agent {

// Whether this kernel can scope abstract Unix sockets (asked once).
bool abstract_socket_scope_available();

// Puts the calling thread, and everything it starts from now on, in a domain that cannot connect to
// abstract Unix sockets made outside it. Sets the thread's no_new_privs first (the kernel requires
// it of an unprivileged caller, and it stays set). False when the kernel refuses the domain.
bool scope_abstract_sockets_on_this_thread();

}  // namespace lumadrift::agent
