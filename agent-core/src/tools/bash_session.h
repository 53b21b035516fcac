#pragma once
// One long-lived bash process that runs the model's commands one after another, so variables,
// functions and the current folder persist between them. Bash reads commands from a pipe; after
// each command it prints a marker line unique within the program run, followed by the command's
// exit status and the shell's folder, which ends the command's output.
//
// Each command is handed to `eval` with standard input from /dev/null: a command that reads its
// input gets end-of-file instead of the marker line, and a syntax error or an unclosed quote fails
// that command (status 2) instead of ending the shell or swallowing the marker.
//
// Thread rules: one holder at a time (the holder of the session's slot). The process group and the
// interrupter of `shell()` may be used from other threads.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/src/process_api/child_shell.h"
#include "agent-core/src/process_api/spawn_spec.h"
#include "agent-core/src/sandbox/git_watch.h"
#include "agent-core/src/tools/bash_output.h"
#include "platform/base/error.h"

namespace lumadrift::agent {

// A failure of the shell tool; the model reads it as "Bash error: {message}".
class BashError : public Error {
 public:
  using Error::Error;
};

struct CwdState {
  enum class Kind { Initial, Known, Lost };
  Kind kind = Kind::Initial;
  std::filesystem::path dir;  // Known only
};

// The canonical form of a folder, or the folder unchanged when it cannot be resolved.
std::filesystem::path canonical_dir(const std::filesystem::path& dir);

class BashSession {
 public:
  static constexpr auto kHandshakeLimit = std::chrono::seconds(10);
  // A line longer than this without a line feed reaches the capture in pieces.
  static constexpr size_t kMaxLinePiece = 1 << 20;

  // Spawns the shell and runs the handshake; a spec with git guard roots gets its git folders
  // judged from before the shell starts until after it ends (sandbox/git_watch.h). Throws BashError ("Failed to spawn
  // bash: ...", "Session init timed out (...)", ...).
  static BashSession start(const ChildSpawner& spawner, SpawnSpec spec);

  BashSession(BashSession&&) noexcept = default;
  BashSession& operator=(BashSession&&) noexcept = default;
  ~BashSession();

  // Runs one command. A time-out is not an error: the shell is killed and the partial output comes
  // back with `timed_out`. An interruption (the shell's interrupter fired) throws BashError
  // "Interrupted" and leaves the shell as it is. Other failures throw BashError.
  CommandOutput execute(std::string_view command, std::chrono::milliseconds timeout, std::optional<SpillTarget> spill);

  bool drifted() const;
  // A command this session ran may have changed the shell itself (a variable it or its programs
  // read, a function, an option): names in later commands may not mean what they say.
  bool shell_changed() const { return shell_changed_; }
  void kill() { shell_->kill(); }
  // What the git guard moved aside since the last call (the session is stopped when anything was).
  std::vector<sandbox::GitCorrection> take_git_corrections();
  ChildShell& shell() { return *shell_; }
  const SpawnSpec& spec() const { return spec_; }
  const CwdState& cwd() const { return cwd_; }

  // "__LUMADRIFT_{tag}_{hex ns}_{pid}_{counter}__".
  static std::string make_marker(std::string_view tag);

 private:
  BashSession(std::unique_ptr<ChildShell> shell, SpawnSpec spec) : shell_(std::move(shell)), spec_(std::move(spec)) {}
  void initialize();
  CommandOutput run_command(std::string_view command, std::chrono::milliseconds timeout,
                            std::optional<SpillTarget> spill);

  std::unique_ptr<ChildShell> shell_;
  std::unique_ptr<sandbox::GitWatch> git_watch_;
  SpawnSpec spec_;
  CwdState cwd_;
  bool shell_changed_ = false;
};

// The exit code of the text after a marker ("0|/home/x" -> 0; unreadable -> -1) and its folder.
struct EndLine {
  int32_t exit_code = -1;
  std::optional<std::string> folder;
};
EndLine parse_end_line(std::string_view after_marker);

// How the session hands a command to bash (exposed for tests).
std::string command_script(std::string_view command, std::string_view marker);

}  // namespace lumadrift::agent
