/*
 * Judges a path by the file it leads to rather than by the way it is spelled. Two of the checks
 * work on path text: one rewrites links into the process's own entry, the other compares a
 * normalised path with launcher folders found through the home folder and the environment. The
 * third asks the file system with stat and compares identities. They share no state and do not
 * call one another.
 */
#include "agent-core/src/bash_security/kernel_paths.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "agent-core/src/files/protected_inodes.h"

namespace lumadrift::agent::bash_security {
namespace fs = std::filesystem;
namespace {

bool process_name(const std::string& s) {
  if (s == "self" || s == "thread-self") return true;
  // The digit loop would accept an empty name, so it is turned away first.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

fs::path kernel_form(const fs::path& path) {
  if (!path.is_absolute()) return path;
  std::string text = path.string();
  // The standard streams and the fd folder are links into the process's own entry.
  for (const char* stream : {"/dev/stdin", "/dev/stdout", "/dev/stderr"})
    if (text == stream || text.starts_with(std::string(stream) + "/")) return path_policy::normalize_path(path);
  // "/dev/fd" has seven characters, so "/dev/fd/.." becomes "/proc/self/fd/..". The swap must come
  // before normalising, which would otherwise fold the text to "/dev" instead of "/proc/self".
  if (text == "/dev/fd" || text.starts_with("/dev/fd/")) text = "/proc/self/fd" + text.substr(7);
  fs::path p = path_policy::normalize_path(text);
  // "/proc/<process>/root" (also under "task/<id>/") is that process's root: this one's is "/".
  for (int round = 0; round < 16; ++round) {
    // Each round strips one root link: "/proc/self/root/proc/1/root/etc" becomes
    // "/proc/1/root/etc", then "/etc", where the loop breaks.
    std::vector<std::string> parts;
    for (const auto& part : p.relative_path()) parts.push_back(part.string());
    size_t root_at = 0;
    if (parts.size() >= 3 && parts[0] == "proc" && process_name(parts[1]) && parts[2] == "root") {
      root_at = 3;
    } else if (parts.size() >= 5 && parts[0] == "proc" && process_name(parts[1]) && parts[2] == "task" &&
               process_name(parts[3]) && parts[4] == "root") {
      root_at = 5;
    } else {
      break;
    }
    fs::path rest = "/";
    for (size_t k = root_at; k < parts.size(); ++k) rest /= parts[k];
    p = path_policy::normalize_path(rest);
  }
  return p;
}

std::optional<path_policy::ReadBlock> launcher_place(const fs::path& path) {
  std::vector<fs::path> data_dirs;
  if (auto home = path_policy::home_dir()) data_dirs.push_back(*home / ".local/share");
  // The folder from the environment is added to the default one, not put in its place; an unset,
  // empty or relative value is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') data_dirs.emplace_back(xdg);
  const fs::path p = path_policy::normalize_path(path);
  for (const auto& data : data_dirs) {
    for (const char* place : {"applications", "dbus-1/services"}) {
      const fs::path folder = path_policy::normalize_path(data / place);
      if (path_policy::starts_with_path(p, folder) && p != folder)
        return path_policy::ReadBlock{p.string(), "desktop entry or session service that runs programs", false};
    }
  }
  return std::nullopt;
}

std::optional<path_policy::ReadBlock> protected_alias(const fs::path& path) {
  struct stat st {};
  // A file with a single link has no second name, so it leaves here. stat follows symbolic links,
  // so the target is what gets judged.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2) return std::nullopt;
  const path_policy::ReadBlock block{path.string(), "another name of a protected file", false};
  if (tools::is_protected_inode(st)) return block;
  auto home = path_policy::home_dir();
  if (!home) return std::nullopt;
  for (std::string_view entry : path_policy::kProtectedHomeEntries) {
    if (entry.ends_with("/")) continue;  // folders have no second names
    struct stat other {};
    // Inode numbers repeat across file systems, so the device has to match too.
    if (::stat((*home / entry).c_str(), &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino)
      return block;
  }
  return std::nullopt;
}

}  // namespace lumadrift::agent::bash_security
