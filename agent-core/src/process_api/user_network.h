#pragma once
// A network of its own for a sandboxed command that may use the network: the sandbox starts in a
// new network namespace, and a user-mode network stack (slirp4netns) outside it carries the
// command's connections to the world. The host's loopback services and its abstract Unix sockets
// (which live in the host's namespace: the display server's, buses') are not in that world.
//
// The sandbox program reports its namespace's process on `info_fd`, waits on `block_fd` until the
// stack is up, and holds `sync_fd` open while it runs: the stack ends when that closes, so it
// lives exactly as long as the sandbox (which itself dies with this program).

#include <optional>
#include <string>

#include <sys/types.h>

namespace lumadrift::agent {

struct UserNetwork {
  std::string program;  // the slirp4netns program
  int info_fd = -1;     // the child's descriptor numbers
  int block_fd = -1;
  int sync_fd = -1;
  bool operator==(const UserNetwork&) const = default;
};

// The slirp4netns program at its usual places, or nothing.
std::optional<std::string> find_user_network_program();

// The namespace's process id from the sandbox's report: the first "child-pid" of the JSON text.
std::optional<pid_t> child_pid_of_report(const std::string& report);

// Whether a namespace's routing table (its /proc/<pid>/net/fib_trie) lists the loopback address as
// a local one: the sandbox has set up its loopback device.
bool loopback_address_listed(const std::string& fib_trie);

// The address the namespace's resolver answers on (the stack forwards it to the host's).
inline constexpr const char* kUserNetworkResolver = "10.0.2.3";

}  // namespace lumadrift::agent
