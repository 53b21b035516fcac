#pragma once
// The protected-path policy of the agent's tools: which paths they must not read (credentials, key
// stores, shell history, browser profiles, secrets files, the program's own data) and which writes
// are refused (system folders, shell start-up files, repository internals) or need the user's word
// (credential stores, login and start-up locations, agent settings).
//
// Paths are judged as written (normalised lexically) and as they physically resolve (links followed
// as far as the path exists), so a symbolic link cannot lead a tool to a protected file.
//
// Folders private to the tools (the program's own data and caches) are two process-wide lists that
// start-up fills and that only grow; a path inside a private folder is closed unless it lies inside
// one of the registered exceptions.
//
// Thread rules: everything here may run on any thread; the private lists sit behind a readers-writer
// lock held only for a copy or an append.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumadrift::agent::path_policy {

// Normalises the folder and adds it unless an equal path is listed already.
void register_private_dir(const std::filesystem::path& dir);
void register_private_exception(const std::filesystem::path& dir);

std::vector<std::filesystem::path> private_dirs();
std::vector<std::filesystem::path> private_exceptions();

// ---- the sensitive-path groups ----------------------------------------------------------------

enum class EntryKind { HomeRelative, Absolute, FileName, FileNamePrefix };

struct DenyEntry {
  EntryKind kind;
  std::string_view pattern;
  std::vector<std::string_view> exceptions;  // file-name prefix only
};

enum class Platform { All = 0, MacOS = 1, Linux = 2 };

struct DenyGroup {
  std::string_view id;
  std::string_view label;
  std::vector<DenyEntry> entries;
  Platform platform;
  bool weak;
};

// The twelve read groups in table order (macOS-only groups included, never active here) and the
// write-ask groups.
const std::vector<DenyGroup>& read_groups();
const std::vector<DenyGroup>& write_ask_groups();
bool is_active(const DenyGroup& group);

inline constexpr std::string_view kAppDataLabel = "LumaDrift app data";

// ---- paths ------------------------------------------------------------------------------------

// The user's home folder ($HOME, else the password database), or nothing.
std::optional<std::filesystem::path> home_dir();

// Lexical: "." dropped, ".." removes the last kept component and never climbs above the root.
std::filesystem::path normalize_path(const std::filesystem::path& path);
// The canonical form of the deepest existing ancestor with the rest appended; nothing when no
// ancestor exists.
std::optional<std::filesystem::path> resolve_existing(const std::filesystem::path& path);
// As resolve_existing, falling back to the lexical form when no ancestor canonicalises.
std::filesystem::path resolve_deepest(const std::filesystem::path& path);
// The parent resolved as deep as it exists, joined with the final name; with `follow_final_link`, a
// final symbolic link is resolved too (nothing when it dangles).
std::optional<std::filesystem::path> physical_path(const std::filesystem::path& path, bool follow_final_link);
// Component-wise prefix test.
bool starts_with_path(const std::filesystem::path& path, const std::filesystem::path& prefix);

// ---- classification ---------------------------------------------------------------------------

struct ReadBlock {
  std::string matched;
  std::string label;
  bool weak = false;
  // "Read blocked: {label} ({matched})".
  std::string message() const;
  bool operator==(const ReadBlock&) const = default;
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

 private:
  std::optional<ReadBlock> private_match(const std::filesystem::path& path) const;
  std::optional<ReadBlock> entry_match(const DenyEntry& entry, const std::filesystem::path& path) const;
  std::optional<ReadBlock> write_lexical(const std::filesystem::path& path) const;

  // The folders an entry names, built once: a glob or grep classifies every file it lists, and
  // building these paths per file and entry cost more than the whole walk.
  const std::vector<std::filesystem::path>& entry_folders(const DenyEntry& entry) const;

  std::vector<std::filesystem::path> home_;
  std::vector<std::pair<std::string, std::optional<std::filesystem::path>>> absolute_rules_;
  std::unordered_map<const DenyEntry*, std::vector<std::filesystem::path>> entry_folders_;
  std::vector<std::filesystem::path> private_dirs_;
  std::vector<std::filesystem::path> private_exceptions_;
};

// "Read blocked: ..." for a path the read tools must refuse (weak groups do not refuse).
std::optional<std::string> check_read(const std::filesystem::path& path);
// "Write blocked: ..." for a protected system folder, user file or repository path, judged on the
// lexical form and on the physical form the write would reach.
std::optional<std::string> check_write(const std::filesystem::path& path);
// For texts from MCP servers that may be paths ("/", "~/", "./", "../" starts, up to 4,096 bytes).
std::optional<std::string> check_blocked_path(std::string_view text);
// The read classification with weak blocks included.
std::optional<ReadBlock> classify_read(const std::filesystem::path& path);

}  // namespace lumadrift::agent::path_policy
