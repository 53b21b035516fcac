#pragma once
// The system-call filter every sandboxed command runs under: a compiled BPF program that refuses the
// calls a confined shell has no use for and that would let it reach past its mount namespace, its
// terminal or its neighbours (see docs/DESIGN.md, "The sandbox's minimal world").

#include <optional>
#include <string>
#include <vector>

namespace lumadrift::agent::sandbox {

// What the filter refuses beyond its fixed list, for a world without namespaces of its own.
struct FilterOptions {
  // Every new socket (no network namespace keeps a command's connections away from this machine).
  bool refuse_sockets = false;
  // truncate(2) by name: rules on paths that cannot judge it would let it shorten any file.
  bool refuse_path_truncate = false;
  // With refuse_sockets: each new socket is handed to a supervisor (a user notification) that
  // refuses it and counts the network ones, instead of being refused by the filter itself.
  bool notify_sockets = false;
};

// The compiled program for this machine's architectures. Throws Error when it cannot be built.
std::vector<unsigned char> build_syscall_filter(const FilterOptions& options = {});

// A sealed in-memory file holding the program, made once per process; its path as a child can open
// it ("/proc/self/fd/N"), or nothing when it could not be made.
std::optional<std::string> syscall_filter_path();

}  // namespace lumadrift::agent::sandbox
