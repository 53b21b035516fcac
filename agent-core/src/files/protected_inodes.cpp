#include "agent-core/src/files/protected_inodes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent-core/src/policy/path_policy.h"

namespace lumadrift::agent::tools {
namespace fs = std::filesystem;
namespace {

using Inode = std::pair<dev_t, ino_t>;

// Folders deeper than this below a protected place are not entered: secrets sit near the top.
constexpr int kMaxDepth = 8;

struct Walk {
  std::set<Inode> files;
  size_t budget = kProtectedWalkBudget;

  void add(int dir_fd, const char* name, const std::vector<std::string>& skipped, const std::string& shown, int depth) {
    if (budget == 0) return;
    --budget;
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISREG(st.st_mode)) {
      files.emplace(st.st_dev, st.st_ino);
      return;
    }
    if (!S_ISDIR(st.st_mode) || depth >= kMaxDepth) return;
    for (const std::string& s : skipped)
      if (s == shown) return;
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
    if (!dir) {
      ::close(fd);
      return;
    }
    while (dirent* e = ::readdir(dir.get())) {
      const std::string_view entry(e->d_name);
      if (entry == "." || entry == "..") continue;
      add(::dirfd(dir.get()), e->d_name, skipped, shown + "/" + e->d_name, depth + 1);
      if (budget == 0) return;
    }
  }

  void add_place(const fs::path& place, const std::vector<std::string>& skipped) {
    add(AT_FDCWD, place.c_str(), skipped, place.string(), 0);
  }
};

// What the walk depends on: when any of it changes the walk is made again.
struct Key {
  std::optional<fs::path> home;
  std::vector<fs::path> private_dirs;
  std::vector<fs::path> exceptions;
  bool operator==(const Key&) const = default;
};

Key current_key() {
  return Key{path_policy::home_dir(), path_policy::private_dirs(), path_policy::private_exceptions()};
}

std::set<Inode> walk_protected(const Key& key) {
  Walk walk;
  std::vector<std::string> no_exceptions;
  // Browser and messenger profiles hold tens of thousands of cache files: they go last, so the
  // budget reaches the credentials and the program's own data first.
  auto bulky = [](const path_policy::DenyGroup& g) {
    return g.id == "browser_data_linux" || g.id == "messenger_data_linux";
  };
  auto walk_groups = [&](bool want_bulky) {
    for (const auto& group : path_policy::read_groups()) {
      if (!path_policy::is_active(group) || group.weak || bulky(group) != want_bulky) continue;
      for (const auto& entry : group.entries) {
        if (entry.kind == path_policy::EntryKind::Absolute) walk.add_place(fs::path(entry.pattern), no_exceptions);
        if (entry.kind == path_policy::EntryKind::HomeRelative && key.home)
          walk.add_place(*key.home / fs::path(entry.pattern), no_exceptions);
      }
    }
  };
  walk_groups(false);
  // The private folders after the credentials: the data folder may hold many files.
  std::vector<std::string> exceptions;
  for (const auto& e : key.exceptions) exceptions.push_back(e.string());
  for (const auto& dir : key.private_dirs) walk.add_place(dir, exceptions);
  walk_groups(true);
  return std::move(walk.files);
}

struct Cache {
  std::mutex mutex;
  std::optional<Key> key;
  std::chrono::steady_clock::time_point made;
  std::set<Inode> files;
};

Cache& cache() {
  static Cache* const instance = new Cache();
  return *instance;
}

}  // namespace

bool is_protected_inode(const struct stat& st) {
  // Every regular file, not only those with several names: a second mount of the home folder shows
  // the same file, on the same device and inode, at another path.
  if (!S_ISREG(st.st_mode)) return false;
  Cache& c = cache();
  Key key = current_key();
  std::lock_guard lock(c.mutex);
  const auto now = std::chrono::steady_clock::now();
  if (!c.key || !(*c.key == key) || now - c.made > kProtectedWalkAge) {
    c.files = walk_protected(key);
    c.key = std::move(key);
    c.made = now;
  }
  return c.files.count(Inode(st.st_dev, st.st_ino)) > 0;
}

}  // namespace lumadrift::agent::tools
