#pragma once
// What to start for a shell session: the program, its arguments, its working folder and, when
// given, the whole environment it gets (nothing inherited).

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent-core/src/process_api/user_network.h"

namespace lumadrift::agent {

using EnvList = std::vector<std::pair<std::string, std::string>>;

struct KernelConfinement;

// Runs `start` (which starts the child and must not throw) on a new thread confined by `rules`, and
// waits for it; throws Error, without calling `start`, when the thread could not be confined. The
// sandbox supplies it with the rules (sandbox/landlock.h: start_confined), so starting a child
// needs nothing of the sandbox.
using ConfinedStart = void (*)(const KernelConfinement& rules, const std::function<void()>& start);

// A world made of the kernel's rules on paths (Landlock) for a child started without a sandbox
// program: what it may read and run, what it may also change, and whether it may open network
// sockets; the system-call filter and no_new_privs come with it (see sandbox/landlock.h).
struct KernelConfinement {
  std::vector<std::string> read_paths;    // read, list and run below
  std::vector<std::string> write_paths;   // and create, change and remove below
  std::vector<std::string> device_paths;  // devices a shell opens (/dev/null, the terminals)
  bool network = false;
  // What applies these rules around the child's start; rules without it start nothing.
  ConfinedStart apply = nullptr;
  bool operator==(const KernelConfinement&) const = default;
};

struct SpawnSpec {
  std::string program;  // a bare name is looked up on PATH
  std::vector<std::string> args;
  std::string cwd;
  // Absent: the child inherits the program's environment; present: exactly these pairs, in order.
  std::optional<EnvList> env;
  // Extra descriptors the child starts with: each path opened read-only onto its number (after the
  // three standard ones are in place). Used to hand the sandbox its system-call filter.
  std::vector<std::pair<int, std::string>> read_fds;
  // The child and everything it starts cannot connect to abstract Unix sockets made outside them,
  // where the kernel can scope them (see socket_scope.h).
  bool scope_abstract_sockets = false;
  // Set: the child (a sandbox) gets a network of its own through the user-mode stack.
  std::optional<UserNetwork> user_network;
  // Set: the child starts confined by these rules (the sandbox's second backend).
  std::optional<KernelConfinement> confinement;
  // The sandbox's writable roots (canonical): the session keeps every git folder below them to
  // what git writes for ordinary work while it lives (see sandbox/git_guard.h).
  std::vector<std::string> git_guard_roots;

  static SpawnSpec make(std::string program, std::string cwd) {
    SpawnSpec spec;
    spec.program = std::move(program);
    spec.cwd = std::move(cwd);
    return spec;
  }
  bool operator==(const SpawnSpec&) const = default;
};

}  // namespace lumadrift::agent
