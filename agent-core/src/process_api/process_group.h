#pragma once
// The process group a shell session leads. Every session is started as the leader of a group of its
// own, so one signal reaches the shell and everything it started (pipelines, background jobs).
//
// Thread rules: shared by reference count between the session's owner and whoever may have to end
// the session from outside (the exit pass, an abort); every method may run on any thread. Signals
// go to the group id, which the system does not reuse while any member lives.

#include <chrono>
#include <mutex>
#include <optional>

#include <spawn.h>
#include <sys/types.h>

namespace lumadrift::agent {

// Initialises `attr` for a child that leads a group of its own, with default signal dispositions
// and an empty mask, whatever the spawning thread has. The caller destroys it.
void init_group_leader_spawn(posix_spawnattr_t& attr);

class ProcessGroup {
 public:
  explicit ProcessGroup(pid_t leader) : leader_(leader) {}
  ProcessGroup(const ProcessGroup&) = delete;
  ProcessGroup& operator=(const ProcessGroup&) = delete;

  pid_t leader() const { return leader_; }

  // Sends `sig` to the whole group unless the leader has been reaped. Errors are ignored.
  void signal(int sig);
  // Non-blocking reap of the leader: true once it has exited (now or earlier).
  bool try_reap();
  // Waits up to `limit` for the leader to exit; true when it has.
  bool wait_for(std::chrono::milliseconds limit);
  // The leader's raw wait status once it has been reaped.
  std::optional<int> status() const;

 private:
  const pid_t leader_;
  mutable std::mutex mutex_;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace lumadrift::agent
