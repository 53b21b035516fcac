#pragma once
// The protected-path policy of the agent's tools: which paths they must not read (credentials, key
// stores, shell history, browser profiles, secrets files, the program's own data) and which writes
// are refused (system folders, shell start-up files, repository internals) or need the user's word
// (credential stores, login and start-up locations, agent settings).
//
// Paths are judged as written (normalised lexically) and as the kernel resolves them (each link
// followed where it stands, a ".." taken after the link before it), so neither a symbolic link nor a
// "link/.." detour can lead a tool to a protected file. The tools then open the resolved form and
// nothing else (see files/tool_fs.h).
//
// Folders private to the tools (the program's own data and caches) are two process-wide lists that
// start-up fills and that only grow; a path inside a private folder is closed unless it lies inside
// one of the registered exceptions.
//
// Thread rules: everything here may run on any thread; the private lists sit behind a readers-writer
// lock held only for a copy or an append.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent-core/src/policy/deny_tables.h"
#include "agent-core/src/policy/path_algebra.h"

namespace lumadrift::agent::path_policy {

// ---- classification ---------------------------------------------------------------------------

struct ReadBlock {
  std::string matched;
  std::string label;
  bool weak = false;
  // "Read blocked: {label} ({matched})".
  std::string message() const;
  bool operator==(const ReadBlock&) const = default;
};

// A folder an entry names, with the last of its names: a path that does not hold that text
// cannot lie in the folder, which rules out most paths without walking their components.
struct EntryFolder {
  std::filesystem::path folder;
  std::string last_name;
};

class ReadClassifier {
 public:
  // Snapshots the home folder, the private lists and the canonical forms of the absolute entries.
  ReadClassifier();

  std::optional<ReadBlock> classify(const std::filesystem::path& path) const;
  // On the text alone: no disk access.
  std::optional<ReadBlock> classify_lexical(const std::filesystem::path& path) const;
  // The write-ask classification (private folders, then the write-ask groups); never weak.
  std::optional<ReadBlock> classify_write(const std::filesystem::path& path) const;
  // The same for names only the run can tell written into `folder` (an archive unpacked there):
  // the folder itself judged as a write, then the first private folder or write-ask place that lies
  // inside it.
  std::optional<ReadBlock> classify_write_into(const std::filesystem::path& folder) const;
  // The private folder holding a normalised absolute path, unless an exception covers it.
  std::optional<ReadBlock> private_match(const std::filesystem::path& path) const;
  // Whether a folder walk (grep, glob) leaves `path` out: any block, except the home folder's
  // private-data rule when the walk's own folder is such a place (reading there was decided for
  // the folder, or it is the workspace). `base_private`: see walk_base_private.
  bool walk_skips(const std::filesystem::path& path, bool base_private) const;
  // Whether the folder a walk starts from is itself only the home folder's private data.
  bool walk_base_private(const std::filesystem::path& folder) const;

 private:
  // What the entries ask of one path, found once per classification rather than once per entry.
  struct PathFacts {
    const std::filesystem::path& path;
    bool below_home;                  // below one of home_'s forms
    std::optional<std::string> name;  // the final name, when it is valid UTF-8
  };
  PathFacts facts_of(const std::filesystem::path& path) const;
  std::optional<ReadBlock> entry_match(const DenyEntry& entry, const PathFacts& facts) const;
  std::optional<ReadBlock> write_lexical(const std::filesystem::path& path) const;
  // A hidden place of the home folder outside the toolchain table (kHomePrivateLabel), or nothing.
  std::optional<ReadBlock> home_private_match(const std::filesystem::path& path) const;

  // The folders an entry names, built once: a glob or grep classifies every file it lists, and
  // building these paths per file and entry cost more than the whole walk.
  const std::vector<EntryFolder>& entry_folders(const DenyEntry& entry) const;

  std::vector<std::filesystem::path> home_;
  std::vector<std::pair<std::string, std::optional<std::filesystem::path>>> absolute_rules_;
  // Shared by every classifier made for the same home folder forms: the folders follow from the
  // text alone, and building them was most of a permission decision's time.
  std::shared_ptr<const std::unordered_map<const DenyEntry*, std::vector<EntryFolder>>> entry_folders_;
  std::vector<std::filesystem::path> private_dirs_;
  std::vector<std::filesystem::path> private_exceptions_;
  std::vector<EntryFolder> private_folders_;  // private_dirs_ with their last names
};

// "Read blocked: ..." for a path the read tools must refuse (weak groups do not refuse).
std::optional<std::string> check_read(const std::filesystem::path& path);
// "Write blocked: ..." for a protected system folder, user file, repository path or process entry,
// judged on the lexical form and on the physical form the write would reach.
std::optional<std::string> check_write(const std::filesystem::path& path);
// A write of names only the run can tell into `folder` (an archive unpacked there, a folder's
// contents copied into it): the refusal for the folder itself or the first protected system folder
// or home start-up file that lies inside it. The repository's own paths are left out: an archive
// may hold anything, and refusing every unpacking inside a repository would refuse them all.
std::optional<std::string> check_write_into(const std::filesystem::path& folder);
// check_write, and the program's own data too: the file tools never write there (the program's
// references are read-only).
std::optional<std::string> check_tool_write(const std::filesystem::path& path);
// The place inside a git folder ("" joined from ".git" on) that is not git's ordinary work (its
// config, hooks, info, commondir, gitdir, alternates, the same of submodules and worktrees, or the
// ".git" itself), judged on the text; nothing elsewhere.
std::optional<std::string> git_control_place(const std::filesystem::path& path);
// Whether a component of the path is ".git".
bool inside_git_folder(const std::filesystem::path& path);
// For texts from MCP servers that may be paths ("/", "~/", "./", "../" starts, up to 4,096 bytes).
std::optional<std::string> check_blocked_path(std::string_view text);
// check_blocked_path for a text that a server will open against folders of its own (its roots, its
// working folder): any text that is neither absolute nor home-relative, a bare ".env" or
// "src/../.env" as much as "./x", is judged joined to each of `bases`; with no bases, as written. A
// "file://" address is judged by its path; other addresses with a scheme are not paths.
std::optional<std::string> check_blocked_path_in(std::string_view text,
                                                 const std::vector<std::filesystem::path>& bases);
// The read classification with weak blocks included.
std::optional<ReadBlock> classify_read(const std::filesystem::path& path);
// Whether a block is only the home folder's private-data rule, which a workspace or a working
// folder the user named inside such a place lifts.
bool home_private_only(const ReadBlock& block);

}  // namespace lumadrift::agent::path_policy
