#include "agent-core/src/process_api/process_group.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

#include <sys/wait.h>

namespace lumadrift::agent {

void init_group_leader_spawn(posix_spawnattr_t& attr) {
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
}

void ProcessGroup::signal(int sig) {
  // Also after the leader was reaped: members of its group may live on (a background job), and a
  // group id is not handed out again while any member exists.
  std::lock_guard lock(mutex_);
  ::kill(-leader_, sig);
}

bool ProcessGroup::try_reap() {
  std::lock_guard lock(mutex_);
  if (reaped_) return true;
  int status = 0;
  pid_t r = ::waitpid(leader_, &status, WNOHANG);
  if (r == leader_) {
    reaped_ = true;
    status_ = status;
  } else if (r < 0 && errno == ECHILD) {
    reaped_ = true;  // reaped elsewhere: treat as gone
  }
  return reaped_;
}

bool ProcessGroup::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::microseconds(200);
  while (!try_reap()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
  }
  return true;
}

std::optional<int> ProcessGroup::status() const {
  std::lock_guard lock(mutex_);
  if (!reaped_) return std::nullopt;
  return status_;
}

}  // namespace lumadrift::agent
