#pragma once
// The path policy's path algebra: the lexical form of a path, the form the kernel walks to (each
// link followed where it stands), the memo one decision shares for what it read from the disk, and
// the process entries no resolution passes.

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumadrift::agent::path_policy {

// The user's home folder ($HOME, else the password database), or nothing.
std::optional<std::filesystem::path> home_dir();

// Lexical: "." dropped, ".." removes the last kept component and never climbs above the root. Text
// only: after a link the kernel takes ".." from the link's target, so no decision about what a path
// reaches may rest on this form alone.
std::filesystem::path normalize_path(const std::filesystem::path& path);

// The path as the kernel walks it: relative paths start at the current folder, each component that
// is a symbolic link is replaced by its target where it stands (so a later ".." leaves the target,
// not the link), for as long as the names exist; the missing rest is appended lexically. The result
// is absolute and holds no link in its existing part. With `follow_final_link` false a final link is
// kept as the name itself. Resolution stops at a process's private entries (see
// is_process_private), whose links lead to other processes' files and memory: the path is returned
// as written from there on, so the checks see the entry.
std::filesystem::path resolve_physical(const std::filesystem::path& path, bool follow_final_link = true);
// resolve_physical; never empty for a non-empty path (kept for its callers' optional form).
std::optional<std::filesystem::path> resolve_existing(const std::filesystem::path& path);
std::filesystem::path resolve_deepest(const std::filesystem::path& path);
std::optional<std::filesystem::path> physical_path(const std::filesystem::path& path, bool follow_final_link);
// The normal form under which grants, workspace tests and sandbox rules compare paths: an absolute
// path resolved as above. Nothing for a relative path.
std::optional<std::filesystem::path> grant_path(const std::filesystem::path& path);

// While one lives on a thread, resolve_physical (and canonical forms the checks take) remember what
// they read from the file system there: one decision judges thousands of targets below the same few
// folders, and each folder is looked up once instead of once per target. The outermost scope owns
// the memory; nested ones share it. Only for the span of one decision: what is remembered is not
// refreshed.
class ResolutionMemo {
 public:
  ResolutionMemo();
  ~ResolutionMemo();
  ResolutionMemo(const ResolutionMemo&) = delete;
  ResolutionMemo& operator=(const ResolutionMemo&) = delete;

 private:
  bool owner_;
};

// A process's environment, memory, command line, open files, root and working folder
// (/proc/<any>/{environ,mem,cmdline,fd,root,cwd,map_files}, also under task/<id>/) and the
// firmware tables (/sys/firmware), judged on a normalised absolute path. No file tool reads or
// writes them.
bool is_process_private(const std::filesystem::path& path);
inline constexpr std::string_view kProcessPrivateLabel = "process environment, memory or files";
// Component-wise prefix test.
bool starts_with_path(const std::filesystem::path& path, const std::filesystem::path& prefix);

// fs::canonical, remembered for the decision while a ResolutionMemo lives; nothing when it fails.
std::optional<std::filesystem::path> canonical_of(const std::filesystem::path& path);

}  // namespace lumadrift::agent::path_policy
