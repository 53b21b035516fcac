#pragma once
// The files a shell command would write and the paths it would delete, named without running it and
// resolved against the directory each part of the command will run in (a "cd" earlier on the same
// command line moves it), the home folder and symbolic links.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/policy/path_policy.h"

namespace lumadrift::agent::bash_security {

// The working directory of one shell command.
struct BashCwd {
  std::optional<std::filesystem::path> path;
  // The directory is certain: an absolute workdir, or a known session directory that has not drifted.
  bool reliable = false;

  static BashCwd make(const std::optional<std::string>& workdir,
                      const std::optional<std::filesystem::path>& session_dir, bool drifted);
};

// Where a command may write without counting as outside.
struct WriteScope {
  std::vector<std::filesystem::path> roots;
  std::vector<std::filesystem::path> temp_roots;

  static WriteScope make(const std::filesystem::path& cwd, const std::vector<std::filesystem::path>& workspace_roots);
  bool inside(const std::filesystem::path& path) const;
  // Both the lexical and the physical form inside.
  bool contains(const std::filesystem::path& path, bool follow_final_link) const;
};

// A target word with the directory it is resolved against (after the command line's own "cd").
struct TargetWord {
  std::string word;
  std::optional<std::string> dir;
  // False when an earlier "cd" went somewhere that cannot be known statically.
  bool dir_known = true;
  // False when only the run can tell the word ("$out", "~user/x"): `word` is its text as written.
  bool literal = true;
  // A link was made earlier on the same line, so the path may lead where its text does not show.
  bool linked = false;
  // A folder that receives names only the run can tell (an archive unpacked there, a folder's
  // contents copied into it): every protected place inside it may be written.
  bool into = false;
};

// The target word that stands for a line the parser reads with errors: bash may read it otherwise.
inline constexpr std::string_view kUnreadableLine = "(a line the parser reads with errors)";

std::vector<std::string> write_targets(std::string_view command);
std::vector<TargetWord> write_targets_in(std::string_view command, const std::optional<std::string>& dir);
std::vector<std::string> extract_deletion_targets(std::string_view command);
std::vector<TargetWord> deletion_targets_in(std::string_view command, const std::optional<std::string>& dir);

// "~", "~/x", "$HOME", "${HOME}/x" expand to the home folder; relative words join `dir`.
std::filesystem::path resolve_target(std::string_view word, const std::optional<std::string>& dir);
bool is_relative_target(std::string_view word);

// The shell tool's pre-flight: the first protected-path refusal among the write targets.
std::optional<std::string> check_write_targets(std::string_view command,
                                               const std::vector<std::filesystem::path>& candidates);
// The first write target that needs the user's word (credential store, start-up location, app data),
// judged on both the written and the physical path; a command that installs start-up code without a
// path (a crontab, git settings that run programs) and a relative or ".." target after a link made
// on the same line count too.
std::optional<path_policy::ReadBlock> write_ask_target(std::string_view command, const std::optional<std::string>& dir);
// The first write or deletion target only the run can tell ("$out", "$(mktemp)", "~user/x",
// "/proc/self/cwd/x"): the command cannot be judged without the user.
std::optional<std::string> unknown_target(std::string_view command);
std::vector<std::filesystem::path> outside_write_targets(std::string_view command,
                                                         const std::optional<std::filesystem::path>& cwd,
                                                         const std::optional<std::string>& dir,
                                                         const std::vector<std::filesystem::path>& roots);
std::optional<std::filesystem::path> outside_deletion_target(std::string_view command,
                                                             const std::optional<std::filesystem::path>& cwd,
                                                             const std::optional<std::string>& dir,
                                                             const std::vector<std::filesystem::path>& roots);

// The paths a command's simple commands name as literal operands (option values after "=" too) and
// its input redirections, resolved against the directory each runs in: what the read classifier
// judges when no sandbox confines the shell.
std::vector<std::filesystem::path> read_operands(std::string_view command, const std::optional<std::string>& dir);

// The directory text of a path when it is valid UTF-8.
std::optional<std::string> utf8_text(const std::filesystem::path& path);

}  // namespace lumadrift::agent::bash_security
