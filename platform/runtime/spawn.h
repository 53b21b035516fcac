#pragma once
// Starting a child program. A child starts with the descriptors it is handed and no other: whatever
// this program holds open without close-on-exec (a library's files, devices, socket pairs) never
// reaches it.

#include <spawn.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace lumadrift::runtime {

// One descriptor of the child: a copy of this process's `parent`, or the file at `path` opened with
// `flags`, as number `child`.
struct ChildFd {
  int child = -1;
  int parent = -1;
  std::string path;
  int flags = 0;

  static ChildFd copy(int parent, int child) { return {child, parent, {}, 0}; }
  static ChildFd open(std::string path, int flags, int child) { return {child, -1, std::move(path), flags}; }
};

struct SpawnRequest {
  std::string program;  // the file to run; with `search_path`, a name without "/" is looked up on PATH
  bool search_path = false;
  std::vector<std::string> argv;  // argv[0] included
  // Set up in this order, after which every other descriptor is closed in the child.
  std::vector<ChildFd> fds;
  // "NAME=value" entries; absent: this process's environment.
  std::optional<std::vector<std::string>> env;
  std::string cwd;  // empty: this process's
  // The caller's attributes (process group, signal mask and dispositions); none: the defaults.
  const posix_spawnattr_t* attributes = nullptr;
};

// Starts the child and sets `pid`: 0, or the error number of the failure.
int spawn_child(const SpawnRequest& request, pid_t& pid);

}  // namespace lumadrift::runtime
