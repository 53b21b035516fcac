#include "agent-core/src/process_api/socket_scope.h"

#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace lumadrift::agent {
namespace {

// The ruleset attribute as the kernel has it since the scopes arrived; older headers stop at the
// first field. The kernel reads only as many bytes as it is told.
struct RulesetAttr {
  uint64_t handled_access_fs = 0;
  uint64_t handled_access_net = 0;
  uint64_t scoped = 0;
};
constexpr uint64_t kScopeAbstractUnixSocket = 1ULL << 0;
constexpr long kFirstAbiWithScopes = 6;

long landlock_abi() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi < 0 ? 0 : abi;
}

}  // namespace

bool abstract_socket_scope_available() {
  static const bool available = landlock_abi() >= kFirstAbiWithScopes;
  return available;
}

namespace {

bool scope_this_thread() {
  RulesetAttr attr;
  attr.scoped = kScopeAbstractUnixSocket;
  const long ruleset = ::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0);
  if (ruleset < 0) return false;
  const int fd = static_cast<int>(ruleset);
  // No file-system access is handled, so the domain leaves mounts and paths alone: the sandbox
  // builder still sets up its world inside it.
  const bool done = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::syscall(SYS_landlock_restrict_self, fd, 0) == 0;
  ::close(fd);
  return done;
}

// The thread that holds the scope and starts scoped children, one start at a time.
class ScopedStarter {
 public:
  static ScopedStarter& instance() {
    // Lives for the whole process, as the children it starts may.
    static ScopedStarter* const starter = new ScopedStarter();
    return *starter;
  }

  void run(const std::function<void()>& start) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return job_ == nullptr; });
    job_ = &start;
    done_ = false;
    changed_.notify_all();
    changed_.wait(lock, [&] { return done_; });
    job_ = nullptr;
    changed_.notify_all();
  }

 private:
  ScopedStarter() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    scope_this_thread();
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return job_ != nullptr && !done_; });
      const std::function<void()>* start = job_;
      lock.unlock();
      (*start)();
      lock.lock();
      done_ = true;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* job_ = nullptr;
  bool done_ = false;
};

}  // namespace

void start_in_abstract_socket_scope(const std::function<void()>& start) { ScopedStarter::instance().run(start); }

}  // namespace lumadrift::agent
