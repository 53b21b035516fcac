/*
 * Runs one shell command for the model and turns the outcome into text. call() locks the session
 * slot, checks the command, builds a Launch and lets run_first() run it in the persistent shell,
 * which ensure_session() keeps or replaces depending on that Launch. If a confined command fails,
 * answer_denial() looks for a sandbox refusal and may go on to escalate(), which can run the
 * command a second time. render() writes the final text from the output and the notes gathered on
 * the way. The slot, the sandbox's network flag and its drift flag carry state from one call to
 * the next, so the order of steps matters: checks come before any launch, and session state is
 * published after each change.
 */
#include "agent-core/src/tools/bash.h"

#include <algorithm>

#include "agent-core/src/bash_security/classify.h"
#include "agent-core/src/bash_security/warning_filter.h"
#include "agent-core/src/bash_security/write_targets.h"
#include "agent-core/src/files/private_dir.h"
#include "agent-core/src/policy/path_policy.h"
#include "agent-core/src/sandbox/policy.h"
#include "agent-core/src/sandbox/wrap.h"
#include "agent-core/src/tools/shell_env.h"
#include "platform/base/debug_quote.h"
#include "platform/base/json.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"

namespace lumadrift::agent {

namespace fs = std::filesystem;

// ---- arguments ----------------------------------------------------------------------------------

const tools::ArgSchema& BashArgs::schema() {
  // Both statics are built on the first call and then shared; C++ makes that first construction
  // thread-safe.
  static const tools::ArgField fields[] = {
      // Read as optional so that a call without one is answered "No command provided".
      tools::arg<&BashArgs::command>("command", {.description = "The bash command to execute", .required = true}),
      tools::arg<&BashArgs::timeout>("timeout",
                                     {.description = "Timeout in seconds (default: 120, max: 600)", .type = "number"}),
      tools::arg<&BashArgs::description>("description",
                                         "A concise (5-10 word) human-readable description of what the command does"),
      tools::arg<&BashArgs::workdir>("workdir",
                                     "Working directory to run this command in. The command runs in a sub-shell so "
                                     "the session's cwd is not changed."),
  };
  static const tools::ArgSchema schema{"BashArgs", fields};
  return schema;
}

// The entry point for callers that expect Error: a BashError is rethrown with a "Bash error: "
// prefix, and other exceptions pass through unchanged.
std::string BashTool::run(BashArgs args, const runtime::CancellationToken& cancel) {
  try {
    return call(args, &cancel);
  } catch (const BashError& e) {
    throw Error(fmt::format("Bash error: {}", e.message()));
  }
}

// ---- construction and description ---------------------------------------------------------------

BashTool::BashTool() : session(SessionSlot::make()), temp_files(make_temp_file_list()) {}

// Tools built on the same slot share one shell, with its directory and variables. The list of
// temporary files is not shared: each tool keeps the one its constructor made.
BashTool BashTool::with_session(std::shared_ptr<SessionSlot> slot, std::optional<std::string> working_dir) {
  BashTool tool;
  tool.session = std::move(slot);
  tool.working_dir = std::move(working_dir);
  return tool;
}

TempFileList BashTool::make_temp_file_list() { return std::make_shared<runtime::MutexSlot<std::vector<fs::path>>>(); }

std::string BashTool::description() const {
  std::string text =
      "Execute a bash command in a persistent session. Environment variables and working directory persist between "
      "calls. Use `cd` to change directories. Returns combined stdout and stderr. Always prefer non-interactive "
      "commands (avoid commands that require user input).";
  // Only a configured directory is announced. The fallbacks of resolve_cwd() are not mentioned to
  // the model.
  if (working_dir) text += fmt::format(" The session starts in: {}.", *working_dir);
  return text;
}

// ---- building blocks ----------------------------------------------------------------------------

std::string BashTool::resolve_cwd() const {
  // The first hit wins: configured directory, sandbox scratch, home, then ".". The result is both
  // the directory a new shell starts in and the base for the path checks in call(), so the two
  // must keep using the same function.
  if (working_dir) return *working_dir;
  if (sandbox) return utf8_or_replacement(sandbox->scratch.native());
  if (auto home = path_policy::home_dir()) return utf8_or_replacement(home->native());
  return ".";
}

// Describes how the shell is to be started, without starting it. Without a box the launch is
// plain, as run_outside() wants it; a box without a backend gives the same plain launch plus a
// note; otherwise the spec is wrapped by the sandbox. `delta` widens this one launch only, because
// it changes the local policy and not the shared settings.
Launch BashTool::launch_spec(const BashSandbox* box, const ExecutionDelta* delta) const {
  Launch launch;
  launch.spec = SpawnSpec::make("bash", resolve_cwd());
  if (env_passthrough) launch.spec.env = shell_env::minimized_env(*env_passthrough);
  if (!box) return launch;
  if (!box->backend) {
    launch.note =
        "[sandbox unavailable on this system: the command ran without OS confinement after the user approved it.]";
    return launch;
  }
  // A failure here ends the call. It must not fall through to a launch without confinement.
  try {
    create_private_dirs(box->scratch);
  } catch (const Error& e) {
    throw BashError(fmt::format("Sandbox could not start: cannot create scratch directory {}: {}",
                                box->scratch.string(), e.message()));
  }
  if (launch.spec.env) {
    // The old entry is erased first so that the list never holds two TMPDIR values. When the
    // launch has no explicit environment list, nothing is changed here.
    std::erase_if(*launch.spec.env, [](const auto& pair) { return pair.first == "TMPDIR"; });
    launch.spec.env->emplace_back("TMPDIR", box->scratch.string());
  }
  // The policy learns only of a configured directory. Passing resolve_cwd() instead would present
  // the home fallback as a directory someone had chosen.
  std::optional<fs::path> wd;
  if (working_dir) wd = fs::path(*working_dir);
  sandbox::SandboxPolicy policy = sandbox::SandboxPolicy::for_bash(wd, box->scratch, box->network->load());
  if (delta) {
    if (delta->network) policy.network = true;
    for (const auto& p : delta->paths) policy.writable_roots.push_back(p);
  }
  try {
    // wrap() also fills `hidden`, which answer_denial() later needs to explain why a file could
    // not be found.
    launch.spec = sandbox::wrap(*box->backend, policy, std::move(launch.spec), &launch.hidden);
    // Kept here, on the host side, whichever backend confines the command.
    for (const fs::path& root : sandbox::canonical_roots(policy)) launch.spec.git_guard_roots.push_back(root.string());
  } catch (const Error& e) {
    throw BashError(fmt::format("Sandbox could not start: {}", e.message()));
  }
  // Set last, once wrapping has succeeded. call() and refused_network_count() look for sandbox
  // refusals only when this is true.
  launch.confined = true;
  launch.policy = std::move(policy);
  return launch;
}

// Leaves a live session in the slot that matches `launch`. A live shell with an equal spec is
// reused, which is what keeps cd and export between calls. A live shell with another spec is
// killed and a dead one is dropped; either way the new shell starts without the old state. If
// starting fails, the exception leaves the slot empty.
void BashTool::ensure_session(SessionSlot::Guard& slot, const Launch& launch) const {
  if (BashSession* current = slot.get()) {
    bool alive = current->shell().is_alive();
    const SpawnSpec& s = current->spec();
    if (alive && s == launch.spec) return;
    if (alive) {
      LD_LOG_INFO("🖥️ [bash] Launch settings changed, restarting session");
      current->kill();
    } else {
      LD_LOG_WARN("🖥️ [bash] Session died, creating a new one");
    }
    slot.take();
  }
  LD_LOG_INFO("🖥️ [bash] Starting persistent session in: {} (program {})", launch.spec.cwd, launch.spec.program);
  slot.put(BashSession::start(spawner, launch.spec));
  // The new shell has its own directory and no drift yet, so what was published for the old one
  // has to be replaced.
  store_drift(slot);
}

// Publishes what the shell in the slot looks like now. An empty slot publishes no directory,
// nothing lost and no drift, so call this after each change of session as well as after each
// command.
void BashTool::store_drift(SessionSlot::Guard& slot) const {
  BashSession* s = slot.get();
  if (session) {
    SessionSlot::Place place;
    if (s && s->cwd().kind == CwdState::Kind::Known) place.dir = s->cwd().dir;
    place.lost = s && s->cwd().kind == CwdState::Kind::Lost;
    place.shell_changed = s && s->shell_changed();
    session->publish_place(std::move(place));
  }
  if (!sandbox) return;
  sandbox->cwd_drift->exchange(s ? s->drifted() : false);
}

// Runs one line in the slot's session and waits for it. A stop can come from the tool's abort
// signal or from the caller's token, and both end in the same wake function. After a stop the
// session is gone from the slot; after any other error it is left there for the caller to judge.
CommandOutput BashTool::run_in(SessionSlot::Guard& slot, std::string_view command_line, std::chrono::seconds timeout,
                               const runtime::CancellationToken* cancel) const {
  BashSession* s = slot.get();
  if (!s) throw BashError("Session not started");
  // Registered before the command starts; a stop that comes later wakes the blocked read.
  auto aborted = std::make_shared<std::atomic<bool>>(false);
  auto interrupter = s->shell().interrupter();
  // Captured by value, so the flag stays alive even if a wake is still running when this function
  // returns.
  auto wake = [aborted, interrupter] {
    // The flag is set before the read is woken. In the other order the woken read could return and
    // find no sign of a stop.
    aborted->store(true);
    interrupter->fire();
  };
  std::optional<AbortSignal::Registration> abort_reg;
  if (abort) abort_reg.emplace(abort->subscribe(wake));
  std::optional<runtime::CancellationToken::Registration> cancel_reg;
  if (cancel) cancel_reg.emplace(cancel->on_cancel(wake));

  std::optional<CommandOutput> out;
  // The error is kept instead of thrown at once, because a stop may be its real cause and has to
  // be checked first.
  std::optional<BashError> error;
  try {
    out = s->execute(command_line, timeout, spill_target);
  } catch (const BashError& e) {
    error = e;
  }
  // Both registrations are released before the flag is read, so later stops are no longer routed
  // to this command.
  abort_reg.reset();
  cancel_reg.reset();
  // A stop that arrives just as the command finishes still counts: the output is thrown away even
  // if it is complete.
  if (aborted->load()) {
    LD_LOG_INFO("🛑 [bash] Command aborted: generation was stopped");
    // render() is what records temporary files for later removal, and this output never gets
    // there, so the file is removed here. A spill file that is not temporary is kept.
    if (out && out->spill && out->spill->temporary) {
      std::error_code ignored;
      fs::remove(out->spill->path, ignored);
    }
    // The command may still be running in that shell, so the shell cannot be used again. The next
    // call starts a new one.
    if (auto taken = slot.take()) taken->kill();
    throw BashError("Command aborted: generation was stopped.");
  }
  if (error) throw *error;
  return std::move(*out);
}

// Puts the text together in a fixed order: prefix, one line per note, status, output, spill
// notice. With exit code 2, output "x" and nothing else to report, the result is "[exit code: 2]",
// a line break and "x". Exit code 0 gets no status line.
std::string BashTool::render(const CommandOutput& output, uint64_t timeout_secs, std::string_view prefix,
                             const std::vector<std::string>& notes) const {
  LD_LOG_INFO("🔧 [tool-result] bash: exit_code={} output_bytes={}", output.exit_code, output.total_bytes);
  if (output.spill && output.spill->temporary && temp_files) {
    // If the list is poisoned, the file is just not recorded; the command's result matters more
    // than its cleanup.
    try {
      temp_files->lock()->push_back(output.spill->path);
    } catch (const runtime::PoisonedError&) {
    }
  }
  std::string notice = bash_output::spill_notice(output);
  const std::string& body = output.text;
  std::string head(prefix);
  for (const auto& note : notes) head += note + "\n";
  // Tested before the exit code, since the code of a command that was cut off says little.
  if (output.timed_out)
    return fmt::format(
        "{}[command timed out after {}s — session was reset; partial output below (the command may still have been "
        "running)]\n{}{}",
        head, timeout_secs, body, notice);
  if (output.exit_code != 0 && !body.empty())
    return fmt::format("{}[exit code: {}]\n{}{}", head, output.exit_code, body, notice);
  if (output.exit_code != 0) return fmt::format("{}[exit code: {}]{}", head, output.exit_code, notice);
  if (!body.empty()) return head + body + notice;
  // Says in words that nothing was printed, so the model does not receive an empty result.
  return head + "(no output)";
}

void BashTool::cleanup_temp_files(const TempFileList& list) {
  if (!list) return;
  std::vector<fs::path> paths;
  try {
    auto guard = list->lock();
    // Swapping empties the shared list and keeps the lock short: files are deleted after it is
    // released, and a second cleanup does not see the same paths again.
    paths.swap(*guard);
  } catch (const runtime::PoisonedError&) {
    return;
  }
  for (const auto& p : paths) {
    std::error_code ec;
    // The error_code form does not throw, so one stubborn file does not stop the rest. A file that
    // is already gone is not an error for fs::remove.
    fs::remove(p, ec);
    if (ec) LD_LOG_DEBUG("🧹 [bash] Failed to clean temp file {}: {}", p.string(), ec.message());
  }
}

// Runs the line without the sandbox, in a shell made for it alone. The persistent session is
// neither used nor changed: its cd and export state is not visible to this run, and nothing done
// here carries over. The line still holds its own cd when a workdir was given.
CommandOutput BashTool::run_outside(std::string_view command_line, std::chrono::seconds timeout,
                                    const runtime::CancellationToken* cancel) const {
  // With no box, launch_spec() returns before any sandbox step; only the minimised environment
  // still applies if one is configured.
  Launch plain = launch_spec(nullptr, nullptr);
  auto own = SessionSlot::make();
  auto guard = own->lock();
  guard.put(BashSession::start(spawner, plain.spec));
  std::optional<CommandOutput> out;
  try {
    out = run_in(guard, command_line, timeout, cancel);
  } catch (...) {
    // After a stop, run_in() has already emptied the slot, so there may be nothing left to kill.
    if (auto s = guard.take()) s->kill();
    throw;
  }
  if (auto s = guard.take()) s->kill();
  return std::move(*out);
}

// ---- git folders --------------------------------------------------------------------------------

namespace {

// These two openings also serve as markers: git_note() writes them and git_note_text() recognises
// them. A note with a different opening would no longer be added to an error message.
constexpr std::string_view kGitNoteStart = "[sandbox: moved ";
constexpr std::string_view kGitFailureStart = "[sandbox: could not move ";

bool git_note_text(const std::string& note) {
  return note.starts_with(kGitNoteStart) || note.starts_with(kGitFailureStart);
}

std::string git_note(const sandbox::GitCorrection& c) {
  const std::string path = utf8_or_replacement(c.path.native());
  // Without a destination the move failed, so the note gives the error and warns about the folder,
  // which is still in place.
  if (!c.moved_to)
    return fmt::format("{}{} aside ({}): {}. Do not run git in that folder outside the sandbox before checking it.]",
                       kGitFailureStart, path, c.error, c.reason);
  return fmt::format(
      "{}{} aside to {}: {}.{} Commands in the sandbox may not leave what makes git outside it run a "
      "program; the session was stopped, so earlier cd/export state is gone.]",
      kGitNoteStart, path, utf8_or_replacement(c.moved_to->native()), c.reason,
      c.restored ? " The configuration was rewritten with only the entries git writes itself." : "");
}

}  // namespace

// Has to run while the session that gathered the corrections is still in the slot; once
// ensure_session() replaces it they are lost. An empty slot adds nothing.
void BashTool::git_notes(SessionSlot::Guard& slot, std::vector<std::string>& notes) const {
  BashSession* s = slot.get();
  if (!s) return;
  for (const auto& c : s->take_git_corrections()) notes.push_back(git_note(c));
}

// ---- the call -----------------------------------------------------------------------------------

// One command's state through the steps after its checks.
struct BashTool::Run {
  // The references point at the guard and arguments held by call(), so a Run must not outlive that
  // call.
  SessionSlot::Guard& slot;
  const std::string& command;
  const std::string line;  // the command as the session runs it, in its workdir
  const std::chrono::seconds timeout;
  const runtime::CancellationToken* cancel;
  // Describes the first run only. escalate() may run the line again under another launch without
  // updating this one.
  const Launch launch;
  std::vector<std::string> notes;
  // Filled once run_first() returns normally; if the command gave no output object, run_first()
  // throws instead. That is why call() dereferences it without a test.
  std::optional<CommandOutput> output;
  bool network_allowed = false;
  bool network_refused = false;  // the sandbox counted a refused network send during the run
};

namespace {

void log_call(const BashArgs& args) {
  // Prints optional values as Some(...) or None, so a missing timeout is logged as None and a
  // timeout of 30 as Some(30). Strings are quoted, which keeps odd characters visible in the log.
  auto debug = [](const auto& v) -> std::string {
    if (!v) return "None";
    if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>)
      return fmt::format("Some({})", debug_quote(*v));
    else
      return fmt::format("Some({})", *v);
  };
  LD_LOG_INFO("🔧 [tool-call] bash: command={} timeout={} description={} workdir={}", debug(args.command),
              debug(args.timeout), debug(args.description), debug(args.workdir));
}

// Only a block verdict stops the command here. A warning goes back to the caller, and
// security_warning() decides what is left of it.
bash_security::CommandClassification classify_or_refuse(const std::string& command) {
  bash_security::CommandClassification classification = bash_security::classify_command(command);
  if (classification.verdict.is_block()) {
    LD_LOG_WARN("🛡️ [bash] Command blocked: {}", command);
    throw BashError(classification.verdict.message);
  }
  return classification;
}

// What the session looks like before anything runs.
struct SessionView {
  std::optional<fs::path> dir;  // its directory, when known
  bool lost = false;            // its directory is gone
  bool drifted = false;
};

// A snapshot taken before the command runs, as the run can move or replace the session. An empty
// slot gives the defaults: no directory, not lost, not drifted.
SessionView session_view(SessionSlot::Guard& slot) {
  SessionView view;
  if (BashSession* s = slot.get()) {
    if (s->cwd().kind == CwdState::Kind::Known) view.dir = s->cwd().dir;
    view.lost = s->cwd().kind == CwdState::Kind::Lost;
    view.drifted = s->drifted();
  }
  return view;
}

// Every directory the command may run in: the tool's, the session's (or home when the session's is
// gone), each with the workdir applied, and home when the command changes directory.
std::vector<fs::path> possible_run_dirs(const BashArgs& args, const fs::path& base, const SessionView& view,
                                        const std::string& command) {
  // Collected because the checks run before the shell does. With base /w, a session in /w/sub and
  // workdir "src", the candidates are /w/src and /w/sub/src. With the absolute workdir /x both
  // bases lead to /x, which is listed once.
  std::vector<fs::path> bases{base};
  auto home = path_policy::home_dir();
  if (view.dir)
    bases.push_back(*view.dir);
  else if (view.lost && home)
    bases.push_back(*home);
  std::vector<fs::path> candidates;
  auto add_candidate = [&](const fs::path& p) {
    if (std::find(candidates.begin(), candidates.end(), p) == candidates.end()) candidates.push_back(p);
  };
  for (const auto& b : bases) {
    if (!args.workdir)
      add_candidate(b);
    else if (fs::path(*args.workdir).is_absolute())
      add_candidate(*args.workdir);
    else
      add_candidate(b / *args.workdir);
  }
  if (bash_security::changes_directory(command) && home) add_candidate(*home);
  return candidates;
}

// Gets the whole set of candidates, since a relative target names a different file from each
// directory.
void refuse_write_targets(const std::string& command, const std::vector<fs::path>& candidates) {
  if (auto refusal = bash_security::check_write_targets(command, candidates)) {
    LD_LOG_WARN("🛡️ [bash] Write target blocked: {} — {}", *refusal, command);
    throw BashError(*refusal);
  }
}

// The command in a sub-shell that enters the workdir first, so the session's cwd stays.
std::string line_in_workdir(const BashArgs& args) {
  // Without a workdir the command runs in the session itself, so its cd and export last. In the
  // sub-shell below they end with the command.
  if (!args.workdir) return *args.command;
  std::string quoted;
  // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
  // quote added and the string opened again: it's becomes 'it'\''s'.
  for (char c : *args.workdir) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return fmt::format("(cd '{}' && {})", quoted, *args.command);
}

uint64_t timeout_secs_of(const BashArgs& args) {
  if (!args.timeout) return BashTool::kDefaultTimeout;
  // Zero is raised to one second, and anything above kMaxTimeout is cut to it without an error.
  return *args.timeout == 0 ? 1 : std::min(*args.timeout, BashTool::kMaxTimeout);
}

// A session the git guard stopped: the error says why. A dead session is dropped to be made anew.
[[noreturn]] void throw_run_error(SessionSlot::Guard& slot, BashError error, const std::vector<std::string>& notes) {
  // An error skips render(), so the notes would be lost. Those about git folders are added to the
  // message, because they explain why the session was stopped.
  if (std::any_of(notes.begin(), notes.end(), git_note_text)) {
    std::string message = error.message();
    for (const auto& n : notes)
      if (git_note_text(n)) message += "\n" + n;
    error = BashError(message);
  }
  // A shell that survived the error keeps its place, along with its directory and variables.
  if (BashSession* s = slot.get(); s && !s->shell().is_alive()) {
    LD_LOG_WARN("🖥️ [bash] Session dead after error, will recreate");
    slot.take();
  }
  throw error;
}

// A warning verdict, narrowed by the sandbox to what it does not absorb.
std::optional<std::string> security_warning(const std::string& command,
                                            const bash_security::CommandClassification& classification,
                                            const BashArgs& args, const fs::path& base, bool drifted,
                                            const std::optional<BashSandbox>& sandbox) {
  if (!classification.verdict.is_warn()) return std::nullopt;
  std::optional<std::string> warning;
  // With no backend nothing confines the command, so the warning is passed on in full.
  if (!sandbox || !sandbox->backend) {
    warning = classification.verdict.message;
  } else {
    // Relative paths in the command depend on where it runs. A drifted session is passed along
    // because `base` may then no longer be that place.
    bash_security::BashCwd cwd = bash_security::BashCwd::make(args.workdir, base, drifted);
    bash_security::AbsorbScope scope{{base, sandbox->scratch}, cwd.path, cwd.reliable, true};
    warning = bash_security::effective_warning(command, classification, scope);
  }
  if (warning) LD_LOG_WARN("🛡️ [bash] Security warning: {} — {}", *warning, command);
  return warning;
}

}  // namespace

// Carries a command from its checks to its text. Nothing is started before the block verdict and
// the write targets have been dealt with, and a warning does not stop the command: it becomes the
// first line of the result.
std::string BashTool::call(const BashArgs& args, const runtime::CancellationToken* cancel) const {
  log_call(args);
  // Held until the call returns, through reruns and the escalator's answer as well, so calls that
  // share a slot run one after the other.
  auto slot = session->lock();
  // A missing command and an empty one get the same answer.
  if (!args.command || args.command->empty()) throw BashError("No command provided");
  const std::string& command = *args.command;
  const bash_security::CommandClassification classification = classify_or_refuse(command);
  const SessionView view = session_view(slot);
  const fs::path base(resolve_cwd());
  const std::optional<std::string> warning =
      security_warning(command, classification, args, base, view.drifted, sandbox);
  refuse_write_targets(command, possible_run_dirs(args, base, view, command));

  const std::string line = line_in_workdir(args);
  const uint64_t timeout_secs = timeout_secs_of(args);
  const std::chrono::seconds timeout(timeout_secs);
  const std::string prefix = warning ? *warning + "\n" : "";

  std::optional<ExecutionDelta> pending;
  // Asked for only after the checks above, so a blocked command never reaches the stored
  // approvals.
  if (sandbox) pending = sandbox->deltas->take(command, args.workdir);
  // This path leaves the persistent session alone and skips the denial handling, as no sandbox is
  // involved.
  if (pending && pending->outside) {
    CommandOutput out = run_outside(line, timeout, cancel);
    return render(out, timeout_secs, prefix,
                  {"[auto mode: the user chose to run this command once outside the sandbox after the sandbox "
                   "blocked it. Result below is from that run.]"});
  }
  std::optional<ExecutionDelta> delta;
  // Without a backend there is no profile to widen, so the approval has no effect on the launch.
  if (sandbox && sandbox->backend) delta = pending;
  const ExecutionDelta* run_delta = delta ? &*delta : nullptr;

  Run run{slot, command, line, timeout, cancel, launch_spec(sandbox ? &*sandbox : nullptr, run_delta), {}, {}};
  run_first(run, run_delta);
  // A timeout is not examined, since its partial output does not show why the command failed.
  if (run.launch.confined && !run.output->timed_out && run.output->exit_code != 0 && sandbox) {
    fs::path dir = view.dir ? *view.dir : base;
    // An absolute workdir replaces the directory instead of being appended, which is how
    // std::filesystem joins paths: /w joined with /x is /x.
    if (args.workdir) dir /= *args.workdir;
    // Where the command ended too: "cd sub && cat file" names the file from there.
    std::optional<fs::path> ended_in;
    // Skipped when a workdir was given: that command ran in a sub-shell, so the session's
    // directory does not tell where it ended.
    if (BashSession* s = run.slot.get(); s && s->cwd().kind == CwdState::Kind::Known && !args.workdir)
      ended_in = s->cwd().dir;
    answer_denial(run, dir, ended_in);
  }
  // Tests the output afresh, because an escalation may have replaced it with that of a second run.
  if (!run.output->timed_out && run.output->exit_code != 0 && env_passthrough) {
    if (auto hint = shell_env::missing_variable_hint(run.output->scan_text, *env_passthrough))
      run.notes.push_back(*hint);
  }
  return render(*run.output, timeout_secs, prefix, run.notes);
}

// The sandbox's own count of refused network sends: a network denial is what the sandbox saw,
// never what the command printed.
std::optional<uint64_t> BashTool::refused_network_count(const Run& run) const {
  // No value means the question does not apply: no confinement, network allowed, no session or no
  // process id. run_first() then reports no refusal.
  BashSession* s = run.slot.get();
  if (!run.launch.confined || run.network_allowed || !s) return std::nullopt;
  auto pid = s->shell().pid();
  return pid ? bash_sandbox::refused_network_count(*pid) : std::nullopt;
}

// Runs the command once in the session its launch asks for, collecting the notes around it; a
// one-time widening of the sandbox ends with the run.
void BashTool::run_first(Run& run, const ExecutionDelta* delta) const {
  // What a background job of the session planted since the last command, before the session may
  // be replaced.
  git_notes(run.slot, run.notes);
  // From here on the slot holds the shell for this launch. A launch widened by a delta usually
  // means a new shell, so the corrections of the old one were collected just above.
  ensure_session(run.slot, run.launch);
  if (run.launch.note) run.notes.push_back(*run.launch.note);
  if (delta) run.notes.push_back(bash_sandbox::note_delta(*delta));

  // Set before the first count, which relies on it.
  run.network_allowed = sandbox && (sandbox->network->load() || (delta && delta->network));
  const std::optional<uint64_t> refused_before = refused_network_count(run);
  std::optional<BashError> run_error;
  try {
    run.output = run_in(run.slot, run.line, run.timeout, run.cancel);
  } catch (const BashError& e) {
    run_error = e;
  }
  git_notes(run.slot, run.notes);
  const std::optional<uint64_t> refused_after = refused_network_count(run);
  // The count keeps growing over the shell's life, so only a rise during this run matters: 3
  // before and 5 after is a refusal, 3 and 3 is not. If either reading is missing, nothing is
  // claimed.
  run.network_refused = refused_before && refused_after && *refused_after > *refused_before;
  store_drift(run.slot);

  if (delta) {
    try {
      // Without the delta the launch differs from the widened one, so ensure_session() swaps the
      // shell. Skipping this would leave the one-time permission in force for later commands.
      ensure_session(run.slot, launch_spec(&*sandbox, nullptr));
    } catch (const BashError&) {
      // If the normal profile cannot be restored, no shell is better than the widened one; the
      // next call starts afresh.
      if (auto s = run.slot.take()) s->kill();
      LD_LOG_WARN("🛡️ [bash] Could not restore the sandbox profile; session dropped");
    }
  }
  // Thrown last, so that notes, published state and the sandbox profile are settled even when the
  // command failed to run.
  if (run_error) throw_run_error(run.slot, std::move(*run_error), run.notes);
}

// A confined command that failed: when the sandbox refused it, says so or asks the escalator;
// when the host would refuse it too, says that instead. `dir` is where the command ran.
void BashTool::answer_denial(Run& run, const fs::path& dir, const std::optional<fs::path>& ended_in) const {
  // Refers into run.output, which escalate() replaces, so it must not be read after that call.
  const std::string& scan_text = run.output->scan_text;
  // Three explanations are tried in order, the first match winning: a refusal seen in the output
  // or the network count, a path hidden by the sandbox, and a path that lies outside the sandbox's
  // view.
  std::optional<Denial> denial = bash_sandbox::sandbox_denial(scan_text, run.network_allowed, run.network_refused);
  bool host_has_it = false;
  // A file hidden for what it holds tells nothing by its name: the run's world says it was hidden.
  if (!denial) {
    denial = bash_sandbox::hidden_path_denial(scan_text, dir, run.launch.hidden);
    if (!denial && ended_in) denial = bash_sandbox::hidden_path_denial(scan_text, *ended_in, run.launch.hidden);
    // The path was found on the host, so the later test whether the host would refuse it too is
    // skipped.
    host_has_it = denial.has_value();
  }
  if (!denial && run.launch.policy) {
    std::optional<std::vector<fs::path>> world;  // made once, for the first line that needs it
    // The policy is set only by a launch that had a backend, which is what makes the dereference
    // below valid.
    denial = bash_sandbox::absent_path_denial(scan_text, dir, [&](const fs::path& p) {
      if (!world) world = sandbox::world_places(*sandbox->backend, *run.launch.policy);
      return sandbox::outside_world(*world, p);
    });
    host_has_it = denial.has_value();
  }
  if (!denial) return;
  std::optional<fs::path> refused;
  // Only file access can be compared with the host this way. If the host refuses the path as well,
  // leaving the sandbox would not help, so the user is not asked.
  if (denial->kind == EscalationKind::Filesystem && !host_has_it) refused = bash_sandbox::host_refusal(scan_text, dir);
  if (refused) {
    LD_LOG_INFO("🛡️ [bash] Not a sandbox denial: the host is refused {} too", refused->string());
    run.notes.push_back(bash_sandbox::note_host_refused(*refused));
    return;
  }
  LD_LOG_INFO("🛡️ [bash] Sandbox denial ({}): {}", escalation_kind_name(denial->kind), denial->target);
  // With nobody to ask, the model gets the failed output together with a note that explains it.
  if (!sandbox->escalator) {
    run.notes.push_back(bash_sandbox::note_denied(denial->kind, false));
    return;
  }
  escalate(run, *denial);
}

// Acts on the user's choice. Two of the outcomes run the same line again, so whatever the first
// attempt managed to do before it failed is done twice, and the new output replaces the old. The
// other two keep the failed output and only add a note.
void BashTool::escalate(Run& run, const Denial& denial) const {
  switch (sandbox->escalator->escalate({run.command, denial.target, denial.kind})) {
    case EscalationOutcome::RunOnceOutside:
      run.output = run_outside(run.line, run.timeout, run.cancel);
      run.notes.push_back(
          "[sandbox escalation: the OS sandbox blocked this command; the user approved running it once "
          "outside the sandbox. Result below is from that run.]");
      break;
    case EscalationOutcome::AllowNetwork:
      // Stored before launch_spec() is called, because that function reads the flag to build the
      // policy. It stays set, so later launches get the network too.
      sandbox->network->store(true);
      ensure_session(run.slot, launch_spec(&*sandbox, nullptr));
      try {
        run.output = run_in(run.slot, run.line, run.timeout, run.cancel);
      } catch (const BashError&) {
        // Stricter than run_first(), which keeps a shell that is still alive after an error: here
        // the shell is always dropped, and the empty slot is published before the error goes on.
        if (auto s = run.slot.take()) s->kill();
        store_drift(run.slot);
        throw;
      }
      store_drift(run.slot);
      run.notes.push_back(
          "[sandbox escalation: the user allowed network access for the rest of this session. The shell was "
          "restarted, so earlier cd/export state is gone.]");
      break;
    case EscalationOutcome::Declined: run.notes.push_back(bash_sandbox::note_denied(denial.kind, true)); break;
    case EscalationOutcome::Reported: run.notes.push_back(bash_sandbox::note_reported(denial.kind)); break;
  }
}

}  // namespace lumadrift::agent
