#include "platform/runtime/spawn.h"

#include <unistd.h>

#include <algorithm>
#include <set>

extern char** environ;

namespace lumadrift::runtime {

int spawn_child(const SpawnRequest& request, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::set<int> kept = {0, 1, 2};
  for (const ChildFd& fd : request.fds) {
    // A copy onto its own number keeps the descriptor open across exec (the action clears
    // close-on-exec then).
    if (fd.path.empty()) {
      posix_spawn_file_actions_adddup2(&actions, fd.parent, fd.child);
    } else {
      posix_spawn_file_actions_addopen(&actions, fd.child, fd.path.c_str(), fd.flags, 0);
    }
    kept.insert(fd.child);
  }
  // Everything else goes: the numbers between the kept ones one by one (closing one that is not
  // open is no failure), then the whole range above the last.
  const int last = *kept.rbegin();
  for (int fd = 3; fd < last; ++fd) {
    if (!kept.contains(fd)) posix_spawn_file_actions_addclose(&actions, fd);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, last + 1);
  if (!request.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.cwd.c_str());

  std::vector<std::string> args = request.argv;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  std::vector<char*> envp;
  char** env = environ;
  if (request.env) {
    env_store = *request.env;
    for (std::string& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  const bool search = request.search_path && request.program.find('/') == std::string::npos;
  const int rc = search ? ::posix_spawnp(&pid, request.program.c_str(), &actions, request.attributes, argv.data(), env)
                        : ::posix_spawn(&pid, request.program.c_str(), &actions, request.attributes, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace lumadrift::runtime
