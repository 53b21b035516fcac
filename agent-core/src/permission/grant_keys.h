#pragma once
// Grant keys: the short texts that name what the user approved. Shell commands are keyed by their
// program (and subcommand), file accesses by tier and path; paths are brought into one normal form
// under which grants, workspace tests and sandbox rules compare them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/policy/path_algebra.h"

namespace lumadrift::agent::permission {

// The normal form of an absolute path: lexically cleaned, then the longest existing leading part
// replaced by its canonical form. Nothing for a relative path. The sandbox compares its rules under
// the same form, so it lives with the path algebra both read.
using path_policy::grant_path;

// The sorted, de-duplicated program keys of every simple command ("git status", "ls", "pacman -S"),
// or nothing when some part of the command cannot be covered by a grant (a program the parser
// cannot read, an unknown or code-running global option, a changed environment, a change to the
// shell itself). Words the program's option table does not know are part of its key, so a grant of
// the program alone does not cover them.
std::optional<std::vector<std::string>> bash_grant_keys(std::string_view command);

// A simple command that carries a word its program's table does not know to be harmless: the key a
// grant of the program alone has ("git grep"), and that word.
struct UncoveredWord {
  std::string program;
  std::string word;
  bool operator==(const UncoveredWord&) const = default;
};
std::vector<UncoveredWord> uncovered_words(std::string_view command);

// The keys any one of which allows the access: file and parent-folder keys of the tiers that cover it.
std::vector<std::string> covering_file_keys(bool write, const std::filesystem::path& path);

std::string file_key(std::string_view tier, const std::filesystem::path& path);
std::string dir_key(std::string_view tier, const std::filesystem::path& dir);

}  // namespace lumadrift::agent::permission
