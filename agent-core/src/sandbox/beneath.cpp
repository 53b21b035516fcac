#include "agent-core/src/sandbox/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "agent-core/src/files/tool_fs.h"

namespace lumadrift::agent::sandbox {

namespace fs = std::filesystem;
using tools::UniqueFd;

namespace {

[[noreturn]] void fail(int code) { throw tools::IoError::from_errno(code); }

std::vector<std::string> parts_of(const fs::path& rel) {
  if (rel.is_absolute()) fail(EINVAL);
  std::vector<std::string> out;
  for (const auto& part : rel) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    if (name == "..") fail(EINVAL);
    out.push_back(name);
  }
  return out;
}

fs::path join(const std::vector<std::string>& parts, size_t count) {
  fs::path out;
  for (size_t i = 0; i < count; ++i) out /= parts[i];
  return out;
}

std::atomic<bool> openat2_missing{false};

// openat2 beneath `dir`; -2 when the kernel (or a filter) does not offer it.
int openat2_beneath(int dir, const std::string& rel, int flags) {
  if (openat2_missing.load(std::memory_order_relaxed)) return -2;
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
  if (fd < 0 && (errno == ENOSYS || errno == E2BIG)) {
    openat2_missing.store(true, std::memory_order_relaxed);
    return -2;
  }
  if (fd < 0 && errno == EPERM) return -2;
  return static_cast<int>(fd);
}

struct Walk {
  UniqueFd dir;        // the deepest folder reached
  size_t reached = 0;  // components opened
  int error = 0;       // why the next one could not be
};

// Opens the first `count` components as folders, one at a time, following nothing.
// Gives the owner back the use of a folder the command closed (chmod 0, or read-only) so that an
// entry in it can still be moved: through the descriptor's own /proc name, which is the folder
// itself and never a link the command made.
bool open_up(int dir) {
  struct stat st {};
  if (::fstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IRWXU) == S_IRWXU) return false;
  const std::string self = fmt::format("/proc/self/fd/{}", dir);
  return ::chmod(self.c_str(), (st.st_mode & 07777) | S_IRWXU) == 0;
}

Walk walk(int root, const std::vector<std::string>& parts, size_t count) {
  Walk w;
  w.dir = UniqueFd(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (w.dir.get() < 0) fail(errno);
  for (; w.reached < count; ++w.reached) {
    const char* name = parts[w.reached].c_str();
    int next = ::openat(w.dir.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == EACCES && open_up(w.dir.get()))
      next = ::openat(w.dir.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      w.error = errno;
      return w;
    }
    w.dir = UniqueFd(next);
  }
  return w;
}

std::string stamp() {
  static std::atomic<uint32_t> counter{0};
  thread_local std::mt19937 random{std::random_device{}()};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return fmt::format("{}-{:04x}{:04x}", std::chrono::duration_cast<std::chrono::seconds>(now).count(),
                     counter.fetch_add(1) & 0xffff, random() & 0xffff);
}

// The quarantine folder in `dir` (a real folder of that name, made when missing); something else
// standing there is left alone and a fresh folder of a unique name is made beside it.
UniqueFd quarantine_in(int dir, std::string& used) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name =
        attempt == 0 ? std::string(kQuarantineName) : fmt::format("{}-{}", kQuarantineName, stamp());
    int fd = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) fail(errno);
      fd = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd >= 0) {
      used = name;
      return UniqueFd(fd);
    }
    if (errno != ELOOP && errno != ENOTDIR) fail(errno);
  }
  fail(EEXIST);
}

std::string flat_name(const fs::path& rel) {
  std::string out;
  for (const auto& part : rel) {
    if (!out.empty()) out += '%';
    out += part.native();
  }
  return out;
}

}  // namespace

Beneath::Beneath(fs::path root) : root_(std::move(root)) {
  root_fd_ = tools::open_link_free(root_, O_PATH | O_DIRECTORY);
}

std::optional<fs::path> Beneath::relative(const fs::path& path) const {
  const fs::path normal = path.lexically_normal();
  auto r = root_.begin();
  auto p = normal.begin();
  for (; r != root_.end() && !r->empty(); ++r, ++p)
    if (p == normal.end() || *p != *r) return std::nullopt;
  fs::path rel;
  for (; p != normal.end(); ++p)
    if (!p->empty()) rel /= *p;
  for (const auto& part : rel)
    if (part == "..") return std::nullopt;
  return rel;
}

UniqueFd Beneath::open_dir(const fs::path& rel) const {
  const auto parts = parts_of(rel);
  if (!parts.empty()) {
    const int fd = openat2_beneath(root_fd_.get(), join(parts, parts.size()).native(), O_PATH | O_DIRECTORY);
    if (fd >= 0) return UniqueFd(fd);
    if (fd == -1 && errno != ELOOP && errno != ENOTDIR && errno != EXDEV && errno != EAGAIN) fail(errno);
  }
  Walk w = walk(root_fd_.get(), parts, parts.size());
  if (w.reached < parts.size()) fail(w.error == ENOTDIR ? ENOTDIR : w.error);
  return std::move(w.dir);
}

std::optional<MovedAside> Beneath::move_aside(const fs::path& rel) const {
  const auto parts = parts_of(rel);
  if (parts.empty()) fail(EINVAL);
  // The folder holding the entry, or the first component on the way that is not a plain folder.
  Walk w = walk(root_fd_.get(), parts, parts.size() - 1);
  size_t depth = parts.size();
  if (w.reached < parts.size() - 1) {
    if (w.error == ENOENT) return std::nullopt;
    if (w.error != ELOOP && w.error != ENOTDIR) fail(w.error);
    depth = w.reached + 1;  // the component in the way is moved itself
  }
  const std::string& name = parts[depth - 1];
  struct stat st {};
  if (::fstatat(w.dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    fail(errno);
  }
  const fs::path from = join(parts, depth);
  const std::string target = fmt::format("{}.{}", flat_name(from), stamp());
  std::string used;
  UniqueFd quarantine = quarantine_in(root_fd_.get(), used);
  fs::path where = root_ / used;
  auto rename = [&] {
    return static_cast<int>(
        ::syscall(SYS_renameat2, w.dir.get(), name.c_str(), quarantine.get(), target.c_str(), RENAME_NOREPLACE));
  };
  int rc = rename();
  if (rc != 0 && (errno == EACCES || errno == EPERM)) {
    // A folder closed to its owner; a moved folder needs its own write permission too ("..").
    bool changed = open_up(w.dir.get()) | open_up(quarantine.get());
    if (S_ISDIR(st.st_mode)) {
      UniqueFd entry(::openat(w.dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (entry.get() >= 0) changed |= open_up(entry.get());
    }
    if (changed) rc = rename();
  }
  if (rc != 0 && errno == EXDEV) {
    // Another file system mounted below the root: the quarantine beside the entry instead.
    quarantine = quarantine_in(w.dir.get(), used);
    where = root_ / from.parent_path() / used;
    rc = rename();
  }
  if (rc != 0) {
    if (errno == ENOENT) return std::nullopt;
    fail(errno);
  }
  return MovedAside{root_ / from, where / target};
}

void Beneath::replace(const fs::path& rel, std::string_view bytes, mode_t mode) const {
  const auto parts = parts_of(rel);
  if (parts.empty()) fail(EINVAL);
  UniqueFd dir = open_dir(join(parts, parts.size() - 1));
  const std::string& name = parts.back();
  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) fail(EEXIST);
  const std::string temp = fmt::format(".ld-restore-{}.tmp", stamp());
  UniqueFd out(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (out.get() < 0) fail(errno);
  try {
    tools::write_all(out.get(), bytes.data(), bytes.size());
    if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) fail(errno);
  } catch (...) {
    ::unlinkat(dir.get(), temp.c_str(), 0);
    throw;
  }
}

}  // namespace lumadrift::agent::sandbox
