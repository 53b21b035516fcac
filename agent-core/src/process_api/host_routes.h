#pragma once
// A networked sandbox reaches the world through the user-mode stack, which opens its connections
// from this machine: a connection to one of this machine's own addresses would arrive at the
// user's services that listen on every address (a database, a development server, a printer's
// web page). Inside the sandbox's network namespace each of them gets a route that ends there
// ("unreachable"), more specific than the default route; the rest of the world stays reachable.

#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/types.h>

namespace lumadrift::agent::sandbox {

// This machine's IPv4 addresses, loopback ones left out (the namespace has a loopback of its own).
std::vector<in_addr> host_ipv4_addresses();

// Adds an unreachable route for each of `addresses` in the network namespace of `pid` (a process
// of the sandbox, in the user namespace that owns that network). Throws Error when it cannot.
void route_addresses_away(pid_t pid, const std::vector<in_addr>& addresses);

}  // namespace lumadrift::agent::sandbox
