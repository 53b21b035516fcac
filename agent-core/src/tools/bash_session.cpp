#include "agent-core/src/tools/bash_session.h"

#include <atomic>
#include <cstring>
#include <string.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent-core/src/bash_security/simple_command.h"
#include "agent-core/src/process_api/shell_cwd.h"
#include "agent-core/src/process_api/stderr_tail.h"
#include "platform/base/ascii.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent {

namespace {

std::string decode(std::string_view raw) { return utf8::is_valid(raw) ? std::string(raw) : utf8_or_replacement(raw); }

// Where the last character of `raw` starts when it is still incomplete; else the size.
size_t complete_prefix(std::string_view raw) { return raw.size() - utf8::incomplete_tail(raw); }

std::string status_text(int status) {
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    std::string text = fmt::format("signal: {}", sig);
    if (const char* name = sigabbrev_np(sig)) text += fmt::format(" (SIG{})", name);
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return fmt::format("exit status {}", WEXITSTATUS(status));
}

}  // namespace

std::filesystem::path canonical_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(dir, ec);
  return ec ? dir : canonical;
}

std::string BashSession::make_marker(std::string_view tag) {
  static std::atomic<uint64_t> counter{0};
  auto since = std::chrono::system_clock::now().time_since_epoch();
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return fmt::format("__LUMADRIFT_{}_{:x}_{}_{}__", tag, ns < 0 ? 0 : static_cast<uint64_t>(ns), ::getpid(),
                     counter.fetch_add(1));
}

std::string command_script(std::string_view command, std::string_view marker) {
  std::string quoted;
  quoted.reserve(command.size() + 8);
  for (char c : command) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return fmt::format("eval '{}' </dev/null\necho \"{}$?|${{PWD//$'\\n'/?}}\"\n", quoted, marker);
}

EndLine parse_end_line(std::string_view after) {
  while (!after.empty() && (after.back() == '\n' || after.back() == '\r')) after.remove_suffix(1);
  EndLine end;
  size_t bar = after.find('|');
  std::string status(trim(after.substr(0, bar)));
  if (bar != std::string_view::npos && bar + 1 < after.size()) end.folder = std::string(after.substr(bar + 1));
  std::string_view digits = status;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 11) return end;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return end;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return end;
  end.exit_code = static_cast<int32_t>(value);
  return end;
}

BashSession BashSession::start(const ChildSpawner& spawner, SpawnSpec spec) {
  // What the git folders hold before anything of the sandbox runs is the user's own.
  std::shared_ptr<sandbox::GitGuard> guard;
  if (!spec.git_guard_roots.empty()) {
    std::vector<std::filesystem::path> roots(spec.git_guard_roots.begin(), spec.git_guard_roots.end());
    guard = std::make_shared<sandbox::GitGuard>(std::move(roots));
    guard->take_baseline();
  }
  std::unique_ptr<ChildShell> shell;
  try {
    shell = spawner.spawn(spec);
  } catch (const Error& e) {
    throw BashError(fmt::format("Failed to spawn bash: {}", e.message()));
  }
  BashSession session(std::move(shell), std::move(spec));
  if (guard) {
    // The whole process group: background jobs included.
    session.git_watch_ = std::make_unique<sandbox::GitWatch>(guard, [group = session.shell_->group()] {
      group->signal(SIGKILL);
      group->wait_for(std::chrono::seconds(5));
    });
  }
  session.initialize();
  return session;
}

BashSession::~BashSession() {
  // The ChildShell kills a still-running group; what it left in a git folder is judged after.
  if (!git_watch_) return;
  if (shell_) shell_->kill();
  git_watch_->finish();
}

std::vector<sandbox::GitCorrection> BashSession::take_git_corrections() {
  if (!git_watch_) return {};
  return git_watch_->take_corrections();
}

CommandOutput BashSession::execute(std::string_view command, std::chrono::milliseconds timeout,
                                   std::optional<SpillTarget> spill) {
  // Judged after every command, however it ended.
  struct Judge {
    sandbox::GitWatch* watch;
    ~Judge() {
      if (watch) watch->sweep();
    }
  } judge{git_watch_.get()};
  return run_command(command, timeout, std::move(spill));
}

void BashSession::initialize() {
  std::string message;
  try {
    const std::string ready = make_marker("READY");
    try {
      shell_->write_all(
          fmt::format("exec 2>&1\nexport PS1=''\nexport PS2=''\nexport PROMPT_COMMAND=''\necho {}\n", ready));
    } catch (const Error& e) {
      throw BashError(fmt::format("Init write failed: {}", e.message()));
    }
    const auto deadline = std::chrono::steady_clock::now() + kHandshakeLimit;
    std::string line, error;
    for (;;) {
      line.clear();
      ReadStatus status = shell_->read_line(line, deadline, kMaxLinePiece, error);
      if (status == ReadStatus::Failed) throw BashError(fmt::format("Init read failed: {}", error));
      if (status == ReadStatus::Eof) throw BashError("Session ended during init");
      if (status == ReadStatus::TimedOut) throw BashError("Session init timed out");
      if (status == ReadStatus::Interrupted) throw BashError("Session init interrupted");
      if (status == ReadStatus::Line && trim(decode(line)) == ready) return;
    }
  } catch (const BashError& e) {
    message = e.message();
  }
  std::optional<int> status = shell_->wait_exit(std::chrono::seconds(2));
  shell_->wait_stderr_reader(std::chrono::seconds(2));
  std::string tail = render_stderr(shell_->stderr_snapshot());
  std::string detail;
  if (status && !tail.empty())
    detail = fmt::format("{}: {}", status_text(*status), tail);
  else if (status)
    detail = status_text(*status);
  else
    detail = tail;
  if (!detail.empty()) message = fmt::format("{} ({})", message, detail);
  throw BashError(message);
}

CommandOutput BashSession::run_command(std::string_view command, std::chrono::milliseconds timeout,
                                       std::optional<SpillTarget> spill) {
  const std::string marker = make_marker("DONE");
  // Before it runs: a command cut short may have changed the shell as much as one that ends.
  if (!shell_changed_ && bash_security::may_change_shell(command)) shell_changed_ = true;
  try {
    shell_->write_all(command_script(command, marker));
  } catch (const Error& e) {
    throw BashError(fmt::format("Write failed: {}", e.message()));
  }
  OutputCapture capture(std::move(spill));
  const auto deadline = std::chrono::steady_clock::now() + timeout;

  auto fail = [&](std::string message) -> CommandOutput {
    CommandOutput partial = capture.finish();
    if (partial.spill && partial.spill->temporary) {
      std::error_code ignored;
      std::filesystem::remove(partial.spill->path, ignored);
    }
    throw BashError(std::move(message));
  };

  std::string raw, error;
  std::optional<EndLine> end;
  while (!end) {
    ReadStatus status = shell_->read_line(raw, deadline, kMaxLinePiece, error);
    switch (status) {
      case ReadStatus::TimedOut: {
        shell_->kill();
        if (!raw.empty()) capture.push(decode(raw));
        CommandOutput out = capture.finish();
        out.exit_code = -1;
        out.timed_out = true;
        return out;
      }
      case ReadStatus::Interrupted: return fail("Interrupted");
      case ReadStatus::Failed: return fail(fmt::format("Read failed: {}", error));
      case ReadStatus::Eof: return fail("Session ended unexpectedly");
      case ReadStatus::Partial: {
        // A long line without a line feed: hand over whole characters, keeping enough bytes back
        // that a marker is never cut in two.
        if (raw.find(marker) != std::string::npos) continue;  // the end line is arriving
        size_t keep = marker.size();
        if (raw.size() <= keep) continue;
        size_t cut = complete_prefix(std::string_view(raw).substr(0, raw.size() - keep));
        if (cut == 0) continue;
        capture.push(decode(std::string_view(raw).substr(0, cut)));
        raw.erase(0, cut);
        continue;
      }
      case ReadStatus::Line: break;
    }
    // Valid lines (nearly all) are used where they lie; only a broken one is copied to repair it.
    std::string repaired;
    std::string_view line = raw;
    if (!utf8::is_valid(raw)) {
      repaired = utf8_or_replacement(raw);
      line = repaired;
    }
    size_t at = line.find(marker);
    if (at == std::string_view::npos) {
      capture.push(line);
      raw.clear();
      continue;
    }
    if (at > 0) capture.push(line.substr(0, at));
    end = parse_end_line(line.substr(at + marker.size()));
    raw.clear();
  }

  std::optional<std::filesystem::path> dir;
  if (auto pid = shell_->pid()) dir = shell_cwd(*pid);
  if (dir)
    cwd_ = CwdState{CwdState::Kind::Known, *dir};
  else if (end->folder)
    cwd_ = CwdState{CwdState::Kind::Known, std::filesystem::path(*end->folder)};
  else
    cwd_ = CwdState{CwdState::Kind::Lost, {}};
  CommandOutput out = capture.finish();
  out.exit_code = end->exit_code;
  out.timed_out = false;
  return out;
}

bool BashSession::drifted() const {
  switch (cwd_.kind) {
    case CwdState::Kind::Initial: return false;
    case CwdState::Kind::Lost: return true;
    case CwdState::Kind::Known: return canonical_dir(cwd_.dir) != canonical_dir(spec_.cwd);
  }
  return false;
}

}  // namespace lumadrift::agent
