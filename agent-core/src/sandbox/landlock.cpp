#include "agent-core/src/sandbox/landlock.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include "agent-core/src/sandbox/syscall_filter.h"
#include "platform/base/error.h"

namespace lumadrift::agent::sandbox {

namespace {

// The kernel's interface, spelled out: older headers lack the later versions' rights.
struct RulesetAttr {
  uint64_t handled_access_fs = 0;
  uint64_t handled_access_net = 0;
  uint64_t scoped = 0;
};
struct __attribute__((packed)) PathBeneathAttr {
  uint64_t allowed_access;
  int32_t parent_fd;
};
constexpr int kRulePathBeneath = 1;
constexpr uint32_t kCreateRulesetVersion = 1U << 0;

constexpr uint64_t kExecute = 1ULL << 0, kWriteFile = 1ULL << 1, kReadFile = 1ULL << 2, kReadDir = 1ULL << 3,
                   kRemoveDir = 1ULL << 4, kRemoveFile = 1ULL << 5, kMakeChar = 1ULL << 6, kMakeDir = 1ULL << 7,
                   kMakeReg = 1ULL << 8, kMakeSock = 1ULL << 9, kMakeFifo = 1ULL << 10, kMakeBlock = 1ULL << 11,
                   kMakeSym = 1ULL << 12, kRefer = 1ULL << 13, kTruncate = 1ULL << 14, kIoctlDev = 1ULL << 15;
constexpr uint64_t kNetBindTcp = 1ULL << 0, kNetConnectTcp = 1ULL << 1;
constexpr uint64_t kScopeAbstractUnixSocket = 1ULL << 0, kScopeSignal = 1ULL << 1;

uint64_t handled_fs(long abi) {
  uint64_t all = kExecute | kWriteFile | kReadFile | kReadDir | kRemoveDir | kRemoveFile | kMakeChar | kMakeDir |
                 kMakeReg | kMakeSock | kMakeFifo | kMakeBlock | kMakeSym;
  if (abi >= 2) all |= kRefer;
  if (abi >= 3) all |= kTruncate;
  if (abi >= 5) all |= kIoctlDev;
  return all;
}

size_t attr_size(long abi) {
  if (abi >= 6) return sizeof(RulesetAttr);
  if (abi >= 4) return offsetof(RulesetAttr, scoped);
  return offsetof(RulesetAttr, handled_access_net);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Adds one place with the rights that fit what it is (a file takes no folder rights). A place that
// is missing is skipped: nothing there to allow.
void allow(int ruleset, const std::string& path, uint64_t dir_rights, uint64_t file_rights, uint64_t handled) {
  Fd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (fd.get() < 0) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return;
  PathBeneathAttr rule{(S_ISDIR(st.st_mode) ? dir_rights : file_rights) & handled, fd.get()};
  if (rule.allowed_access == 0) return;
  if (::syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, &rule, 0) != 0)
    throw Error(fmt::format("cannot allow {} in the sandbox: {}", path, std::strerror(errno)));
}

// The compiled filter for each kind of run, built once; a kernel or library without user
// notifications gets the plain refusal (`notify` false).
struct BuiltFilter {
  std::vector<unsigned char> program;
  bool notify = false;
};
const BuiltFilter& filter_for(FilterOptions options) {
  static std::mutex mutex;
  static auto* const built = new std::map<std::tuple<bool, bool, bool>, BuiltFilter>;
  std::lock_guard lock(mutex);
  const auto key = std::make_tuple(options.refuse_sockets, options.refuse_path_truncate, options.notify_sockets);
  auto it = built->find(key);
  if (it != built->end()) return it->second;
  BuiltFilter made;
  try {
    made.program = build_syscall_filter(options);
    made.notify = options.notify_sockets;
  } catch (const Error&) {
    if (!options.notify_sockets) throw;
    options.notify_sockets = false;
    made.program = build_syscall_filter(options);
  }
  return built->emplace(key, std::move(made)).first->second;
}

// The sockets a confined command was refused, by the process started under the rules.
struct Refusals {
  std::mutex mutex;
  std::map<pid_t, std::shared_ptr<std::atomic<uint64_t>>> network;
};
Refusals& refusals() {
  static Refusals* const instance = new Refusals;
  return *instance;
}

// Answers every socket the command asks for with a refusal ("network is unreachable" for the
// network ones, which it counts; "not permitted" for the rest), until the last process under the
// filter has ended.
void supervise(int listener, pid_t pid, const std::shared_ptr<std::atomic<uint64_t>>& count) {
  for (;;) {
    pollfd p{listener, POLLIN, 0};
    const int r = ::poll(&p, 1, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) break;
    seccomp_notif request{};
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
      if (errno == EINTR || errno == ENOENT) continue;
      break;
    }
    const uint32_t family = static_cast<uint32_t>(request.data.args[0] & 0xffffffffu);
    const bool network = family == AF_INET || family == AF_INET6;
    if (network) count->fetch_add(1);
    seccomp_notif_resp response{};
    response.id = request.id;
    // What a command without a network sees under bubblewrap too, and what tells it apart from a
    // refused file.
    response.error = network ? -ENETUNREACH : -EPERM;
    ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);  // a caller gone meanwhile: ENOENT
  }
  ::close(listener);
  std::lock_guard lock(refusals().mutex);
  auto it = refusals().network.find(pid);
  if (it != refusals().network.end() && it->second == count) refusals().network.erase(it);
}

// The process the calling thread started last (its newest child).
pid_t newest_child_of_this_thread() {
  const std::string path = fmt::format("/proc/self/task/{}/children", ::gettid());
  std::ifstream in(path);
  pid_t pid = 0, last = 0;
  while (in >> pid) last = pid;
  return last;
}

// Confines the calling thread; throws Error when any part cannot be put in place. Returns the
// filter's listener when its sockets go to a supervisor, else -1.
int confine_this_thread(const KernelConfinement& rules, long abi, const std::vector<unsigned char>& program,
                        bool notify) {
  const uint64_t fs = handled_fs(abi);
  RulesetAttr attr;
  attr.handled_access_fs = fs;
  // No TCP port may be bound or connected to without the network; with it the filter still refuses
  // Unix sockets.
  if (abi >= 4 && !rules.network) attr.handled_access_net = kNetBindTcp | kNetConnectTcp;
  // Neither abstract Unix sockets nor signals reach past the domain: the desktop's listeners and
  // the user's other processes stay out of reach.
  if (abi >= 6) attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
  const long made = ::syscall(SYS_landlock_create_ruleset, &attr, attr_size(abi), 0);
  if (made < 0) throw Error(fmt::format("cannot make the sandbox's rules: {}", std::strerror(errno)));
  Fd ruleset(static_cast<int>(made));

  const uint64_t read = kExecute | kReadFile | kReadDir;
  const uint64_t write = fs & ~(kMakeChar | kMakeBlock | kIoctlDev);
  for (const auto& p : rules.read_paths) allow(ruleset.get(), p, read, kExecute | kReadFile, fs);
  for (const auto& p : rules.write_paths)
    allow(ruleset.get(), p, write, kExecute | kReadFile | kWriteFile | kTruncate, fs);
  for (const auto& p : rules.device_paths)
    allow(ruleset.get(), p, kReadFile | kWriteFile | kReadDir | kIoctlDev, kReadFile | kWriteFile | kIoctlDev, fs);

  // Started by a privileged program (root), the command would keep its capabilities: none are
  // left, and none come back on exec (the bounding set is emptied where this thread may).
  for (int cap = 0; cap < 64; ++cap) ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capset, &header, none) != 0)
    throw Error(fmt::format("cannot drop the command's capabilities: {}", std::strerror(errno)));
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    throw Error(fmt::format("cannot set no_new_privs: {}", std::strerror(errno)));
  if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0)
    throw Error(fmt::format("cannot confine the command: {}", std::strerror(errno)));
  sock_fprog prog{static_cast<unsigned short>(program.size() / sizeof(sock_filter)),
                  reinterpret_cast<sock_filter*>(const_cast<unsigned char*>(program.data()))};
  const long loaded =
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, notify ? SECCOMP_FILTER_FLAG_NEW_LISTENER : 0, &prog);
  if (loaded < 0) throw Error(fmt::format("cannot load the system-call filter: {}", std::strerror(errno)));
  if (!notify) return -1;
  const int listener = static_cast<int>(loaded);
  ::fcntl(listener, F_SETFD, FD_CLOEXEC);
  return listener;
}

}  // namespace

long landlock_abi() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
  return abi < 0 ? 0 : abi;
}

void start_confined(const KernelConfinement& rules, const std::function<void()>& start) {
  const long abi = landlock_abi();
  if (abi < 1) throw Error("this kernel offers no Landlock rules for the sandbox");
  // Without a namespace of its own the network stays the machine's: with the network off no socket
  // is made at all. Before the rights to truncate arrived, a truncate by name is not judged.
  // Without the network the refusals are counted, as a network namespace's counters would be.
  const FilterOptions wanted{.refuse_sockets = !rules.network,
                             .refuse_path_truncate = abi < 3,
                             .notify_sockets = !rules.network};
  const BuiltFilter& filter = filter_for(wanted);
  const std::vector<unsigned char>& program = filter.program;
  const bool notify = filter.notify;
  std::optional<std::string> failed;
  int listener = -1;
  pid_t child = 0;
  std::thread([&] {
    try {
      listener = confine_this_thread(rules, abi, program, notify);
    } catch (const Error& e) {
      failed = e.message();
      return;
    }
    start();
    if (listener >= 0) child = newest_child_of_this_thread();
  }).join();
  if (failed) throw Error(*failed);
  if (listener < 0) return;
  if (child <= 0) {
    // Nobody to count for: the listener still answers, so the command is never left waiting.
    std::thread(supervise, listener, 0, std::make_shared<std::atomic<uint64_t>>(0)).detach();
    return;
  }
  auto count = std::make_shared<std::atomic<uint64_t>>(0);
  {
    std::lock_guard lock(refusals().mutex);
    refusals().network[child] = count;
  }
  std::thread(supervise, listener, child, count).detach();
}

std::optional<uint64_t> confined_network_refusals(pid_t pid) {
  std::lock_guard lock(refusals().mutex);
  auto it = refusals().network.find(pid);
  if (it == refusals().network.end()) return std::nullopt;
  return it->second->load();
}

}  // namespace lumadrift::agent::sandbox
