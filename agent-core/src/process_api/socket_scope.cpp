#include "agent-core/src/process_api/socket_scope.h"

#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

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

bool scope_abstract_sockets_on_this_thread() {
  if (!abstract_socket_scope_available()) return false;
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

}  // namespace lumadrift::agent
