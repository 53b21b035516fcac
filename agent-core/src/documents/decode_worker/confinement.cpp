#include "agent-core/src/documents/decode_worker/confinement.h"

#include <elf.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "platform/base/error.h"

namespace lumadrift::agent::decode_worker {
namespace {

// The file rights of Landlock's first version, which every later one keeps.
constexpr uint64_t kFileRightsV1 =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
    LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
    LANDLOCK_ACCESS_FS_MAKE_SYM;
// Renaming across folders (version 2) and truncating (version 3).
constexpr uint64_t kRefer = 1ull << 13;
constexpr uint64_t kTruncate = 1ull << 14;

// One more place the ruleset opens: a folder or a single file, with the rights it gets there.
struct Opening {
  int fd = -1;  // O_PATH or any descriptor of it; not owned
  uint64_t access = 0;
};

std::string apply_landlock(const std::vector<Opening>& openings) {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return fmt::format("Landlock is not available ({})", std::strerror(errno));
  uint64_t handled = kFileRightsV1;
  if (abi >= 2) handled |= kRefer;
  if (abi >= 3) handled |= kTruncate;
  landlock_ruleset_attr attr{};
  attr.handled_access_fs = handled;
  const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset < 0) return fmt::format("Landlock ruleset failed ({})", std::strerror(errno));
  const auto allow = [&](const Opening& opening) {
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = opening.access;
    beneath.parent_fd = opening.fd;
    return ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) == 0;
  };
  const int usr = ::open("/usr", O_PATH | O_CLOEXEC | O_DIRECTORY);
  if (usr >= 0) {
    (void)allow({usr, LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR});
    ::close(usr);
  }
  for (const Opening& opening : openings) {
    if (opening.fd < 0 || !allow(opening)) {
      const int err = errno;
      ::close(ruleset);
      return fmt::format("Landlock rule failed ({})", std::strerror(err));
    }
  }
  const long rc = ::syscall(SYS_landlock_restrict_self, ruleset, 0);
  const int err = errno;
  ::close(ruleset);
  if (rc != 0) return fmt::format("Landlock restriction failed ({})", std::strerror(err));
  return {};
}

void add(scmp_filter_ctx filter, int action, int call) {
  if (::seccomp_rule_add(filter, static_cast<uint32_t>(action), call, 0) != 0 && call >= 0) {
    throw Error(fmt::format("seccomp rule for call {} failed", call));
  }
}

using OwnedFilter = std::unique_ptr<void, decltype(&::seccomp_release)>;

OwnedFilter filter_of(bool may_exec) {
  OwnedFilter owned(::seccomp_init(SCMP_ACT_ALLOW), ::seccomp_release);
  scmp_filter_ctx filter = owned.get();
  if (!filter) throw Error("seccomp is not available");
  const int refuse = SCMP_ACT_ERRNO(EPERM);
  // No network, no other process.
  for (const int call :
       {SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind), SCMP_SYS(listen), SCMP_SYS(accept),
        SCMP_SYS(accept4), SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev),
        SCMP_SYS(pidfd_open), SCMP_SYS(pidfd_send_signal), SCMP_SYS(pidfd_getfd), SCMP_SYS(kcmp), SCMP_SYS(tkill),
        SCMP_SYS(rt_sigqueueinfo), SCMP_SYS(rt_tgsigqueueinfo)}) {
    add(filter, refuse, call);
  }
  // No other program: a worker runs none; a confined program was given to exec, and Landlock lets
  // it run only that one file.
  if (!may_exec) {
    add(filter, refuse, SCMP_SYS(execve));
    add(filter, refuse, SCMP_SYS(execveat));
  }
  // Signals only to itself (abort and raise use them).
  const auto self = static_cast<scmp_datum_t>(::getpid());
  if (::seccomp_rule_add(filter, static_cast<uint32_t>(refuse), SCMP_SYS(kill), 1, SCMP_A0(SCMP_CMP_NE, self)) != 0 ||
      ::seccomp_rule_add(filter, static_cast<uint32_t>(refuse), SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_NE, self)) != 0) {
    throw Error("seccomp rule for signals failed");
  }
  // No writing, creating, renaming or removing of files (the channel and the pipe are open already).
  for (const int call :
       {SCMP_SYS(creat),           SCMP_SYS(mkdir),       SCMP_SYS(mkdirat),     SCMP_SYS(rmdir),
        SCMP_SYS(unlink),          SCMP_SYS(unlinkat),    SCMP_SYS(rename),      SCMP_SYS(renameat),
        SCMP_SYS(renameat2),       SCMP_SYS(link),        SCMP_SYS(linkat),      SCMP_SYS(symlink),
        SCMP_SYS(symlinkat),       SCMP_SYS(mknod),       SCMP_SYS(mknodat),     SCMP_SYS(truncate),
        SCMP_SYS(chmod),           SCMP_SYS(fchmodat),    SCMP_SYS(chown),       SCMP_SYS(lchown),
        SCMP_SYS(fchownat),        SCMP_SYS(mount),       SCMP_SYS(umount2),     SCMP_SYS(pivot_root),
        SCMP_SYS(chroot),          SCMP_SYS(unshare),     SCMP_SYS(setns),       SCMP_SYS(bpf),
        SCMP_SYS(perf_event_open), SCMP_SYS(keyctl),      SCMP_SYS(add_key),     SCMP_SYS(request_key),
        SCMP_SYS(io_uring_setup),  SCMP_SYS(userfaultfd), SCMP_SYS(init_module), SCMP_SYS(finit_module),
        SCMP_SYS(memfd_create)}) {
    add(filter, refuse, call);
  }
  // openat2 carries its flags in memory the filter cannot read: it is refused as unknown, and the C
  // library falls back to openat.
  add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2));
  const auto refuse_open = [&](int call, unsigned arg) {
    if (call < 0) return;  // not a call of this architecture
    for (const auto& [mask, value] : {std::pair<scmp_datum_t, scmp_datum_t>{O_ACCMODE, O_WRONLY},
                                      {O_ACCMODE, O_RDWR},
                                      {O_CREAT, O_CREAT},
                                      {O_TRUNC, O_TRUNC}}) {
      const scmp_arg_cmp cmp{arg, SCMP_CMP_MASKED_EQ, mask, value};
      if (::seccomp_rule_add_array(filter, static_cast<uint32_t>(SCMP_ACT_ERRNO(EACCES)), call, 1, &cmp) != 0) {
        throw Error("seccomp rule for opening failed");
      }
    }
  };
  refuse_open(SCMP_SYS(open), 1);
  refuse_open(SCMP_SYS(openat), 2);
  return owned;
}

void load_filter(bool may_exec) {
  if (::seccomp_load(filter_of(may_exec).get()) != 0) {
    throw Error("the decoder's system-call filter could not be loaded");
  }
}

// The filter's instructions as the kernel takes them, read back from the library's export. Through a
// pipe: the worker may not grow files (RLIMIT_FSIZE), and the most a filter may hold (BPF_MAXINSNS,
// 32 KB) fits in a pipe's buffer.
std::vector<sock_filter> compiled(scmp_filter_ctx filter) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw Error(fmt::format("the decoder's filter could not be compiled: {}", std::strerror(errno)));
  }
  const bool exported = ::seccomp_export_bpf(filter, ends[1]) == 0;
  ::close(ends[1]);
  std::string bytes;
  char chunk[4096];
  ssize_t n;
  while (exported && (n = ::read(ends[0], chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
  ::close(ends[0]);
  if (bytes.empty() || bytes.size() % sizeof(sock_filter) != 0 || bytes.size() / sizeof(sock_filter) > BPF_MAXINSNS) {
    throw Error("the decoder's filter could not be compiled");
  }
  std::vector<sock_filter> program(bytes.size() / sizeof(sock_filter));
  std::memcpy(program.data(), bytes.data(), bytes.size());
  return program;
}

// The ELF interpreter a program names (its PT_INTERP), which the kernel opens to run it; empty for a
// static program or a file that is no 64-bit ELF.
std::string interpreter_of(const std::filesystem::path& program) {
  const int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string found;
  Elf64_Ehdr header{};
  if (::pread(fd, &header, sizeof header, 0) == sizeof header && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
      header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_phentsize == sizeof(Elf64_Phdr) && header.e_phnum < 256) {
    for (unsigned i = 0; i < header.e_phnum && found.empty(); ++i) {
      Elf64_Phdr segment{};
      const off_t at = static_cast<off_t>(header.e_phoff + i * sizeof segment);
      if (::pread(fd, &segment, sizeof segment, at) != sizeof segment) break;
      if (segment.p_type != PT_INTERP || segment.p_filesz < 2 || segment.p_filesz > 4096) continue;
      std::string path(segment.p_filesz, '\0');
      if (::pread(fd, path.data(), path.size(), static_cast<off_t>(segment.p_offset)) ==
          static_cast<ssize_t>(path.size())) {
        found = path.c_str();
      }
    }
  }
  ::close(fd);
  return found;
}

void forbid_privileges() {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    throw Error(fmt::format("no_new_privs failed: {}", std::strerror(errno)));
  }
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace

WorkerFilter compile_worker_filter() { return WorkerFilter{compiled(filter_of(false).get())}; }

std::string confine_worker(const WorkerFilter& filter) {
  forbid_privileges();
  std::string note = apply_landlock({});
  std::vector<sock_filter> program = filter.program;
  const sock_fprog loaded{static_cast<unsigned short>(program.size()), program.data()};
  if (program.empty() || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &loaded) != 0) {
    throw Error("the decoder's system-call filter could not be loaded");
  }
  return note;
}

std::string confine_worker() { return confine_worker(compile_worker_filter()); }

std::string confine_program(const std::filesystem::path& program, int input_fd) {
  forbid_privileges();
  std::vector<int> held;
  const auto hold = [&](const std::string& path) {
    held.push_back(::open(path.c_str(), O_PATH | O_CLOEXEC));
    return held.back();
  };
  constexpr uint64_t kRun = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE;
  std::vector<Opening> openings{{hold(program.string()), kRun}};
  if (const std::string interpreter = interpreter_of(program); !interpreter.empty()) {
    openings.push_back({hold(interpreter), kRun});
  }
  // The loader's map of where the libraries are (without it, libraries in folders of their own are
  // not found). An absent cache only slows the start.
  if (const int cache = hold("/etc/ld.so.cache"); cache >= 0) openings.push_back({cache, LANDLOCK_ACCESS_FS_READ_FILE});
  // The input is reopened by its /proc/self/fd name: the rule is on the file itself.
  if (input_fd >= 0) openings.push_back({input_fd, LANDLOCK_ACCESS_FS_READ_FILE});
  std::string note = apply_landlock(openings);
  for (const int fd : held) {
    if (fd >= 0) ::close(fd);
  }
  load_filter(true);
  return note;
}

}  // namespace lumadrift::agent::decode_worker
