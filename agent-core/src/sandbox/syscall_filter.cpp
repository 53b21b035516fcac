#include "agent-core/src/sandbox/syscall_filter.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <linux/sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/base/error.h"
#include "platform/log/logger.h"

namespace lumadrift::agent::sandbox {

namespace {

// Calls refused outright: debugging and reading other processes, the kernel keyring, BPF programs
// and performance counters, page-fault handling from user space, and every way to change mounts or
// enter another namespace.
constexpr const char* kRefused[] = {"ptrace",
                                    "process_vm_readv",
                                    "process_vm_writev",
                                    "keyctl",
                                    "add_key",
                                    "request_key",
                                    "bpf",
                                    "perf_event_open",
                                    "userfaultfd",
                                    "mount",
                                    "umount",
                                    "umount2",
                                    "pivot_root",
                                    "open_tree",
                                    "move_mount",
                                    "fsopen",
                                    "fsconfig",
                                    "fsmount",
                                    "fspick",
                                    "mount_setattr",
                                    "setns",
                                    "chroot",
                                    "kexec_load",
                                    "kexec_file_load",
                                    "init_module",
                                    "finit_module",
                                    "delete_module",
                                    "iopl",
                                    "ioperm",
                                    "quotactl",
                                    "lookup_dcookie",
                                    "syslog",
                                    "acct",
                                    "swapon",
                                    "swapoff",
                                    "reboot"};

// Namespace flags of clone and unshare (clone's exit-signal byte overlaps CLONE_NEWTIME, so that one
// only for unshare).
constexpr unsigned long kNamespaceFlags[] = {CLONE_NEWNS,  CLONE_NEWUSER, CLONE_NEWPID,   CLONE_NEWNET,
                                             CLONE_NEWUTS, CLONE_NEWIPC,  CLONE_NEWCGROUP};

class Filter {
 public:
  Filter() : ctx_(seccomp_init(SCMP_ACT_ALLOW)) {
    if (!ctx_) throw Error("cannot start the system-call filter");
  }
  ~Filter() { seccomp_release(ctx_); }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;
  scmp_filter_ctx get() const { return ctx_; }

  void check(int rc, std::string_view what) const {
    if (rc < 0) throw Error(fmt::format("cannot build the system-call filter ({}): {}", what, std::strerror(-rc)));
  }
  // A call by name; a name this architecture does not know is skipped.
  void refuse(const char* name, uint32_t action, std::vector<scmp_arg_cmp> args = {}) const {
    int nr = seccomp_syscall_resolve_name(name);
    if (nr == __NR_SCMP_ERROR) return;
    check(seccomp_rule_add_array(ctx_, action, nr, static_cast<unsigned>(args.size()), args.data()), name);
  }

 private:
  scmp_filter_ctx ctx_;
};

}  // namespace

std::vector<unsigned char> build_syscall_filter(const FilterOptions& options) {
  Filter f;
  // 32-bit system calls take other numbers: the same rules for them, or they would pass unchecked.
#if defined(__x86_64__)
  for (uint32_t arch : {SCMP_ARCH_X86, SCMP_ARCH_X32}) {
    int rc = seccomp_arch_add(f.get(), arch);
    if (rc != -EEXIST) f.check(rc, "architecture");
  }
#endif
  const uint32_t eperm = SCMP_ACT_ERRNO(EPERM);
  for (const char* name : kRefused) f.refuse(name, eperm);
  // Typing into the terminal's input queue and the console's selection/paste ioctls.
  for (unsigned long request : {static_cast<unsigned long>(TIOCSTI), static_cast<unsigned long>(TIOCLINUX)})
    f.refuse("ioctl", eperm, {SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, request)});
  for (unsigned long flag : kNamespaceFlags) {
    f.refuse("unshare", eperm, {SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)});
    f.refuse("clone", eperm, {SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)});
  }
  f.refuse("unshare", eperm, {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_NEWTIME, CLONE_NEWTIME)});
  // No Unix socket of its own: a path or abstract listener outside (an agent, a container engine, a
  // display or a bus nobody thought to mask) is reached only through one. Socket pairs stay, as
  // pipes between a command's own processes.
  if (options.refuse_sockets)
    f.refuse("socket", options.notify_sockets ? SCMP_ACT_NOTIFY : eperm);
  else
    f.refuse("socket", eperm, {SCMP_A0(SCMP_CMP_EQ, AF_UNIX)});
  if (options.refuse_path_truncate) f.refuse("truncate", eperm);
  // io_uring's requests (a socket among them) run past this filter: the rings are not offered, and
  // "not implemented" makes the libraries that use them fall back to ordinary calls.
  for (const char* name : {"io_uring_setup", "io_uring_enter", "io_uring_register"})
    f.refuse(name, SCMP_ACT_ERRNO(ENOSYS));
  // clone3 passes its flags in memory the filter cannot read; "not implemented" makes the C library
  // fall back to clone, whose flags it can.
  f.refuse("clone3", SCMP_ACT_ERRNO(ENOSYS));

  int fd = ::memfd_create("lumadrift-filter-export", MFD_CLOEXEC);
  if (fd < 0) throw Error(fmt::format("cannot build the system-call filter: {}", std::strerror(errno)));
  std::vector<unsigned char> program;
  int rc = seccomp_export_bpf(f.get(), fd);
  if (rc == 0) {
    off_t size = ::lseek(fd, 0, SEEK_END);
    program.resize(size > 0 ? static_cast<size_t>(size) : 0);
    if (size <= 0 || ::pread(fd, program.data(), program.size(), 0) != size) rc = -EIO;
  }
  ::close(fd);
  f.check(rc, "export");
  return program;
}

std::optional<std::string> syscall_filter_path() {
  static std::optional<std::string> path;
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      std::vector<unsigned char> program = build_syscall_filter();
      int fd = ::memfd_create("lumadrift-sandbox-filter", MFD_CLOEXEC | MFD_ALLOW_SEALING);
      if (fd < 0) throw Error(std::strerror(errno));
      size_t done = 0;
      while (done < program.size()) {
        ssize_t n = ::write(fd, program.data() + done, program.size() - done);
        if (n <= 0) {
          ::close(fd);
          throw Error(std::strerror(errno));
        }
        done += static_cast<size_t>(n);
      }
      // Nobody changes the program after this; the descriptor stays open for the process's life.
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
      // Far above the descriptors a child is given (0 to 3): opening onto 3 first closes 3, which
      // must not be the one the path names.
      int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 64);
      ::close(fd);
      if (high < 0) throw Error(std::strerror(errno));
      path = fmt::format("/proc/self/fd/{}", high);
    } catch (const Error& e) {
      LD_LOG_WARN("🛡️ [bash] No system-call filter for the sandbox: {}", e.message());
    }
  });
  return path;
}

}  // namespace lumadrift::agent::sandbox
