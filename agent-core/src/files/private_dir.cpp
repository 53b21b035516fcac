/*
 * Makes a folder path one component at a time, then judges the finished folder by type, owner and
 * mode.
 */
#include "agent-core/src/files/private_dir.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/error.h"

namespace lumadrift::agent {

void create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path current;
  for (const auto& part : dir) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    int e = errno;
    if (e == EEXIST) {
      struct stat st {};
      // stat follows links, so a parent may be a link to a folder; the lstat below judges a link
      // itself.
      if (::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      throw Error(fmt::format("{}: File exists", current.string()));
    }
    throw Error(fmt::format("{}: {}", current.string(), std::strerror(e)));
  }
}

void ensure_owned_private_dir(const std::filesystem::path& dir) {
  create_private_dirs(dir);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) throw Error(fmt::format("{}: {}", dir.string(), std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) throw Error(fmt::format("{}: not a real directory", dir.string()));
  if (st.st_uid != ::geteuid()) throw Error(fmt::format("{}: owned by another user", dir.string()));
  // A folder that already existed keeps its old mode, so this can fail: 0755 & 077 leaves 055.
  if (st.st_mode & 077) throw Error(fmt::format("{}: open to other users", dir.string()));
}

}  // namespace lumadrift::agent
