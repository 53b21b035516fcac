#pragma once
// What a confined shell session may do: where it may write, which private and sensitive places it
// must not read, and whether it may use the network; and the read protection derived from that
// (the files and folders to hide, the file names to hide wherever they occur below a writable root).
//
// Everything here reads the file system at the moment it is called and keeps nothing.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumadrift::agent::sandbox {

struct SandboxPolicy {
  std::vector<std::filesystem::path> writable_roots;  // folders, or single files an escape granted
  std::vector<std::filesystem::path> private_dirs;
  std::vector<std::filesystem::path> private_exceptions;
  std::optional<std::filesystem::path> home;
  // What the session sees as /tmp (the scratch folder), or none.
  std::optional<std::filesystem::path> temp_channel;
  bool network = false;
  // The desktop session's runtime folder (its buses, agents and display sockets): replaced by an
  // empty private folder inside the sandbox.
  std::optional<std::filesystem::path> runtime_dir;
  // Folders hidden whole (caches of the program and of its web view, other conversations' scratch
  // folders); a writable root inside one stays reachable.
  std::vector<std::filesystem::path> hidden_dirs;
  // A configuration holding only the user's git name and e-mail, which the sandbox's git reads in
  // place of the user's own.
  std::optional<std::filesystem::path> git_identity;

  // Working folder (when given) and scratch folder writable; /tmp mapped onto the scratch folder
  // unless a writable root already lies in the temporary folder.
  static SandboxPolicy for_bash(const std::optional<std::filesystem::path>& working_dir,
                                const std::filesystem::path& scratch, bool network);
};

// Folders no sandboxed command may see, registered once by the program at start-up.
void register_hidden_dir(const std::filesystem::path& dir);
std::vector<std::filesystem::path> hidden_dirs();

struct ReadDenies {
  std::vector<std::filesystem::path> paths;
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::vector<std::string>>> prefixes;
  std::vector<std::pair<std::filesystem::path, std::vector<std::filesystem::path>>> masked;
};

inline constexpr size_t kScanBudget = 20000;
inline constexpr size_t kScanDepth = 8;

// Whether the path (or its canonical form) lies in /tmp or /private/tmp.
bool under_tmp(const std::filesystem::path& path);

ReadDenies read_denies(const SandboxPolicy& policy, const std::vector<std::filesystem::path>& canonical_roots);
// Appends what hides `folder`'s contents except the exceptions (and the way to them).
void mask_around(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& exceptions,
                 std::vector<std::filesystem::path>& out);
// Appends the files below `folder` whose names are blocked, and the configuration files there that
// hold a credential (see credential_content.h); `budget` is shared across calls.
void scan_blocked_names(const ReadDenies& denies, const std::filesystem::path& folder, size_t depth, size_t& budget,
                        std::vector<std::filesystem::path>& out);
// Shell start-up files, .ssh, .gnupg and .gitconfig in the home folder: kept read-only.
std::vector<std::filesystem::path> home_write_denied_paths(const std::filesystem::path& home);

// One line of /proc/self/mountinfo: which device, which folder of its file system (`root`) and where
// it is mounted.
struct MountEntry {
  std::string device;  // "major:minor"
  std::filesystem::path root;
  std::filesystem::path mount_point;
};
std::vector<MountEntry> read_mount_table(const std::filesystem::path& mountinfo = "/proc/self/mountinfo");
// The other paths at which `path` (canonical) is seen through another mount of the same file
// system (a second bind mount of the home folder), each checked to be the same file.
std::vector<std::filesystem::path> mount_aliases(const std::filesystem::path& path,
                                                 const std::vector<MountEntry>& table);

// The normal form the sandbox compares paths in (dots resolved, existing part canonical).
std::filesystem::path normal_form(const std::filesystem::path& path);

}  // namespace lumadrift::agent::sandbox
