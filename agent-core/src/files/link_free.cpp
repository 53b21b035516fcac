#include "agent-core/src/files/link_free.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "agent-core/src/files/protected_inodes.h"
#include "agent-core/src/files/tool_fs.h"
#include "agent-core/src/policy/path_policy.h"

namespace lumadrift::agent::tools {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void throw_errno(int code) { throw IoError::from_errno(code); }

// The components of an absolute path that holds no "." or "..": the checked form always does, and
// anything else is not what was checked.
std::vector<std::string> components(const fs::path& path) {
  if (!path.is_absolute()) throw_errno(EINVAL);
  std::vector<std::string> out;
  for (const auto& part : path.relative_path()) {
    const std::string& name = part.native();
    if (name.empty()) continue;
    if (name == "." || name == "..") throw_errno(EINVAL);
    out.push_back(name);
  }
  return out;
}

// Whether `text` is an absolute path none of whose components is "." or "..", as components()
// demands.
bool is_plain_absolute(std::string_view text) {
  if (text.empty() || text.front() != '/') return false;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == '/') ++at;
    const size_t end = std::min(text.find('/', at), text.size());
    const std::string_view name = text.substr(at, end - at);
    if (name == "." || name == "..") return false;
    at = end;
  }
  return true;
}

// Unknown until the first call; then whether the kernel (and any seccomp filter) lets it through.
std::atomic<int> openat2_state{0};  // 0 unknown, 1 works, -1 missing

int try_openat2(const fs::path& path, int flags, mode_t mode) {
  if (openat2_state.load(std::memory_order_relaxed) < 0) return -2;
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG)) {
    // EPERM is what a seccomp filter refusing the call usually answers; a real permission failure
    // shows again on the walk below.
    if (errno == ENOSYS) openat2_state.store(-1, std::memory_order_relaxed);
    return -2;
  }
  if (fd >= 0) openat2_state.store(1, std::memory_order_relaxed);
  return static_cast<int>(fd);
}

UniqueFd walk_open(const std::vector<std::string>& parts, int flags, mode_t mode) {
  UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) throw_errno(errno);
  if (parts.empty()) {
    UniqueFd root(::openat(dir.get(), ".", flags | O_CLOEXEC, mode));
    if (root.get() < 0) throw_errno(errno);
    return root;
  }
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    UniqueFd next(::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) throw_errno(errno == ENOTDIR ? ELOOP : errno);
    dir = std::move(next);
  }
  UniqueFd last(::openat(dir.get(), parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (last.get() < 0) throw_errno(errno);
  return last;
}

std::string temporary_name() {
  static std::atomic<uint64_t> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format(".ld-write-{:016x}{:04x}.tmp", random(), counter.fetch_add(1) & 0xffff);
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd open_link_free(const fs::path& path, int flags, mode_t mode) {
  // The text checked where it lies, without splitting it: a search opens every file it reads.
  if (!is_plain_absolute(path.native())) throw_errno(EINVAL);
  const int fd = try_openat2(path, flags | O_CLOEXEC, mode);
  if (fd >= 0) return UniqueFd(fd);
  if (fd == -1) throw_errno(errno);
  return walk_open(components(path), flags, mode);
}

UniqueFd open_regular_for_read(const fs::path& path, struct stat* status) {
  UniqueFd fd = open_link_free(path, O_RDONLY | O_NONBLOCK);
  struct stat own {};
  struct stat& st = status != nullptr ? *status : own;
  if (::fstat(fd.get(), &st) != 0) throw_errno(errno);
  if (S_ISDIR(st.st_mode)) throw_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) throw_errno(EINVAL);
  // A second name of a protected file passes every path check; its inode does not. A path that is
  // itself a protected place was opened on purpose (a conversation's attachment by reference).
  // Another program's data is no such place: a second name there is still refused.
  if (is_protected_inode(st)) {
    auto block = path_policy::ReadClassifier().classify_lexical(path_policy::normalize_path(path));
    if (!block || path_policy::home_private_only(*block))
      throw IoError(EACCES, "Read blocked: another name (hard link or second mount) of a protected file");
  }
  // O_NONBLOCK is the only status flag it was opened with (the access mode and O_LARGEFILE are not
  // status flags F_SETFL changes): clearing them all clears it, without a call to read them first.
  ::fcntl(fd.get(), F_SETFL, 0);
  return fd;
}

void create_dirs_link_free(const fs::path& path) {
  const auto parts = components(path);
  UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) throw_errno(errno);
  for (const std::string& part : parts) {
    int next = ::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST) throw_errno(errno);
      next = ::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) throw_errno(errno == ENOTDIR ? ELOOP : errno);
    dir = UniqueFd(next);
  }
}

void write_all(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno);
    }
    done += static_cast<size_t>(n);
  }
}

void copy_all(int from, int to) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_errno(errno);
    if (n == 0) return;
    write_all(to, buffer, static_cast<size_t>(n));
  }
}

void replace_file_link_free(const fs::path& path, const std::function<void(int fd)>& fill, mode_t mode,
                            mode_t extra_mode) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") throw_errno(EINVAL);
  UniqueFd dir = open_link_free(path.parent_path(), O_PATH | O_DIRECTORY);
  struct stat dir_stat {};
  if (::fstat(dir.get(), &dir_stat) != 0) throw_errno(errno);
  if (!S_ISDIR(dir_stat.st_mode)) throw_errno(ENOTDIR);

  struct stat old {};
  const bool existed = ::fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (existed) {
    if (S_ISLNK(old.st_mode)) throw_errno(ELOOP);  // swapped in after the check
    if (S_ISDIR(old.st_mode)) throw_errno(EISDIR);
    if (!S_ISREG(old.st_mode)) throw_errno(EINVAL);
    // Renaming over a file needs only the folder's permission; the file's own is kept, as an
    // in-place write would.
    if (::faccessat(dir.get(), name.c_str(), W_OK, AT_EACCESS) != 0) throw_errno(errno);
  }

  std::string temp;
  UniqueFd out;
  for (int attempt = 0; attempt < 100 && out.get() < 0; ++attempt) {
    temp = temporary_name();
    out = UniqueFd(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.get() < 0 && errno != EEXIST) throw_errno(errno);
  }
  if (out.get() < 0) throw_errno(EEXIST);
  try {
    fill(out.get());
    if (existed) {
      // Best effort: only the owner or root may hand the file back to its owner.
      if (::fchown(out.get(), old.st_uid, old.st_gid) != 0) {
      }
      if (::fchmod(out.get(), (old.st_mode & 07777) | extra_mode) != 0) throw_errno(errno);
    } else if (extra_mode != 0) {
      struct stat now {};
      if (::fstat(out.get(), &now) != 0) throw_errno(errno);
      if (::fchmod(out.get(), (now.st_mode & 07777) | extra_mode) != 0) throw_errno(errno);
    }
    if (::fdatasync(out.get()) != 0 && errno != EINVAL && errno != EROFS) throw_errno(errno);
    if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) throw_errno(errno);
  } catch (...) {
    ::unlinkat(dir.get(), temp.c_str(), 0);
    throw;
  }
}

}  // namespace lumadrift::agent::tools
