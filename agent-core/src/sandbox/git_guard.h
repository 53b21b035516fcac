#pragma once
// The rule for every git folder a sandboxed command can write: whatever the user's own git reads
// from it outside the sandbox (configuration, hooks, redirections to other git folders, attribute
// filters, alternates) may hold only what git writes for ordinary work. The guard judges by
// content, at any depth below the writable roots: every ".git" folder, file or link, every folder
// shaped like a git folder or its common part (objects and refs), every submodule and worktree
// folder inside them, and every folder a "gitdir:", commondir or gitdir file points at.
//
// What was there when the guard was made is the user's own and stays accepted while unchanged
// (configuration entry by entry), except what an earlier session of this process may have left.
// Anything else that fails is moved aside into the quarantine (see beneath.h), never deleted; a
// configuration file is replaced by its allowed entries.
//
// Thread rules: every method may run on any thread; one lock serialises them.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumadrift::agent::sandbox {

struct GitProblem {
  std::filesystem::path path;  // absolute: the entry that must go
  std::string reason;
  // A configuration file: the entries it may keep, and those it may not.
  bool config = false;
  std::vector<std::string> refused;
  // A pointer file (commondir, gitdir, ".git") leading outside: possibly only through a link that
  // is itself a problem.
  bool pointer = false;
  bool operator<(const GitProblem& o) const { return path < o.path; }
};

struct GitCorrection {
  std::filesystem::path path;
  std::string reason;
  std::optional<std::filesystem::path> moved_to;  // none: it could not be moved (see error)
  bool restored = false;                          // a configuration rewritten with its allowed entries
  std::string error;
};

class GitGuard {
 public:
  // `roots`: canonical writable roots (folders; files among them are ignored).
  explicit GitGuard(std::vector<std::filesystem::path> roots);

  // Accepts what the git folders hold now: below a root an earlier guard of this process released,
  // only what changed since (an earlier session's processes were gone by then).
  void take_baseline();
  // The session's processes are gone and its last judgement is done.
  void release();

  // Every problem below the roots.
  std::vector<GitProblem> judge_all() const;
  // The problems of the git entry `changed` lies in or names (nothing when it is in none).
  std::vector<GitProblem> judge_around(const std::filesystem::path& changed) const;
  // Moves aside what the problems name (a configuration: replaced by its allowed entries).
  std::vector<GitCorrection> correct(const std::vector<GitProblem>& problems);

  const std::vector<std::filesystem::path>& roots() const { return roots_; }

 private:
  struct Walker;
  std::vector<std::filesystem::path> roots_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> accepted_;                   // path -> fingerprint
  std::map<std::string, std::set<std::string>> accepted_config_;  // path -> entries
  // Places outside the roots the user's own pointer files named (a worktree's git folder in the
  // user's repository elsewhere): named again from a moved or new file, they lead nowhere new.
  std::set<std::filesystem::path> accepted_targets_;
};

// Whether an "info/attributes" text hands files to a filter, diff or merge driver.
bool attributes_name_a_driver(std::string_view text);

}  // namespace lumadrift::agent::sandbox
