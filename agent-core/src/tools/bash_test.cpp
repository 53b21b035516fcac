/*
 * Runs real bash commands through BashTool and checks the exact text it returns, the state its
 * session keeps between calls, and what ends or restarts that session. Plain tests work in a
 * scratch folder; a kill tool built on the same slot ends the shell that the bash tool started.
 * Later tests run inside the OS sandbox, where an escalator with a preset answer records the
 * requests raised by blocked commands. Call order matters within a test, since later calls see the
 * shell state and recorded requests of earlier ones.
 */
#include "agent-core/src/tools/bash.h"

#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "agent-core/src/process_api/user_network.h"
#include "agent-core/src/sandbox/backend.h"
#include "agent-core/src/sandbox/landlock.h"
#include "agent-core/src/testing/host_address.h"
#include "agent-core/src/testing/process_probe.h"
#include "agent-core/src/tools/kill_shell.h"
#include "agent-core/src/tools/testing/scratch_dir.h"
#include "platform/base/testing/errors.h"
#include "platform/base/testing/eventually.h"
#include "platform/log/logger.h"

namespace lumadrift::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScratchDir;

// Leaves timeout and workdir unset unless a test gives them, so the tool's own defaults apply.
BashArgs cmd(std::string command, std::optional<uint64_t> timeout = std::nullopt,
             std::optional<std::string> workdir = std::nullopt) {
  BashArgs a;
  a.command = std::move(command);
  a.timeout = timeout;
  a.workdir = std::move(workdir);
  return a;
}

std::string error_text(const std::function<void()>& body) { return test_support::error_of(body); }

// Counts log lines, not hits: a line that holds the fragment twice adds one. Tests use it to see
// how many shells were started, which a command's output does not show.
size_t count_of(const log::LogCapture& log, std::string_view fragment) {
  size_t n = 0;
  for (const auto& line : log.lines())
    if (line.message.find(fragment) != std::string::npos) ++n;
  return n;
}

// Goes through the JSON entry point, where arguments arrive as text. The two entry points word the
// same failure differently: here a missing command reads "Bash error: No command provided", while
// a call with BashArgs gives the message without the prefix.
TEST(BashToolTest, ToolEntry) {
  ScratchDir dir;
  BashTool tool = BashTool::with_session(SessionSlot::make(), dir.path.string());
  runtime::CancellationToken never;
  EXPECT_EQ(tool.name(), "bash");
  // An unknown key such as other is ignored, and the newline that echo prints is gone from the
  // result.
  EXPECT_EQ(tool.call(R"({"command": "echo hi", "timeout": 5, "other": true})", never), "hi");
  // Values by position are refused: the permission gate reads the fields by key.
  EXPECT_EQ(error_text([&] {
              tool.call(R"(["echo arr", 3, "show"])", never);
            }).rfind("failed to parse tool arguments: invalid type: sequence", 0),
            0u);
  EXPECT_EQ(error_text([&] { tool.call("null", never); }), "Bash error: No command provided");
  // A repeated key is an error instead of the last value winning. rfind with position 0 returns 0
  // just when the message starts with the text, so the rest of the parser's wording may vary.
  EXPECT_EQ(error_text([&] {
              tool.call(R"({"command": "a", "command": "b"})", never);
            }).rfind("failed to parse tool arguments: duplicate field `command`", 0),
            0u);
  // The timeout is unsigned, so -1 is refused while parsing and cannot turn into a huge wait.
  EXPECT_NE(error_text([&] { tool.call(R"({"command": "a", "timeout": -1})", never); }).find("failed to parse"),
            std::string::npos);
  KillShellTool kill(tool.session);
  EXPECT_EQ(kill.name(), "kill_shell");
  // The first of these calls finds the shell that echo hi started; the next two find none, and
  // that is no error either.
  for (const char* args : {"null", "{}", R"({"anything": [1, 2]})"}) EXPECT_NO_THROW(kill.call(args, never)) << args;
  EXPECT_ANY_THROW(kill.call("3", never));
  EXPECT_ANY_THROW(kill.call("[]", never));
}

TEST(BashToolTest, DescriptionAndSchema) {
  BashTool tool;
  EXPECT_EQ(tool.description().find("The session starts in"), std::string::npos);
  // Set after construction, so the description has to be built from the current value when it is
  // asked for.
  tool.working_dir = "/w";
  EXPECT_NE(tool.description().find(" The session starts in: /w."), std::string::npos);
  EXPECT_EQ(tool.parameters()["required"], nlohmann::json::array({"command"}));
}

TEST(BashToolTest, RunsInOneSessionAndRendersResults) {
  ScratchDir dir;
  BashTool tool = BashTool::with_session(SessionSlot::make(), dir.path.string());
  log::LogCapture log(log::Level::Info);
  EXPECT_EQ(tool.call(cmd("export X=1; true")), "(no output)");
  // Depends on the call before: X is 1 only if both commands ran in one shell. The folder is
  // compared in canonical form because pwd may print a path that differs from the scratch path by
  // links.
  EXPECT_EQ(tool.call(cmd("echo $X; pwd")), "1\n" + canonical_dir(dir.path).string());
  EXPECT_EQ(tool.call(cmd("false")), "[exit code: 1]");
  // The exit code line comes before the output; a zero status, as in the calls above, adds no
  // line.
  EXPECT_EQ(tool.call(cmd("echo bad; false")), "[exit code: 1]\nbad");
  // Four commands have run by now, with one start between them.
  EXPECT_EQ(count_of(log, "Starting persistent session"), 1u);
  EXPECT_EQ(error_text([&] { tool.call(cmd("")); }), "No command provided");
  EXPECT_EQ(error_text([&] { tool.call(BashArgs{}); }), "No command provided");
  EXPECT_EQ(error_text([&] { tool.call(cmd(":(){ :|:& };:")); }), "Blocked: fork bomb detected");
}

TEST(BashToolTest, WorkdirRunsInASubshell) {
  ScratchDir dir;
  // The space and the quote in the name would split or end a shell word if the folder were put
  // into the command unquoted.
  fs::create_directory(dir.path / "it's here");
  BashTool tool = BashTool::with_session(SessionSlot::make(), dir.path.string());
  EXPECT_EQ(tool.call(cmd("pwd", std::nullopt, "it's here")), (canonical_dir(dir.path) / "it's here").string());
  // The folder change ended with the subshell: the session itself is still where it started.
  EXPECT_EQ(tool.call(cmd("pwd")), canonical_dir(dir.path).string());
}

TEST(BashToolTest, TimeOutsAreClampedAndReported) {
  ScratchDir dir;
  BashTool tool = BashTool::with_session(SessionSlot::make(), dir.path.string());
  // A timeout of 0 is raised to 1 second, as the message shows. sleep 5 outlasts it, and the text
  // printed until then is kept below the notice.
  EXPECT_EQ(tool.call(cmd("echo before; sleep 5", 0)),
            "[command timed out after 1s — session was reset; partial output below (the command may still have been "
            "running)]\nbefore");
  // The next command gets a fresh session.
  EXPECT_EQ(tool.call(cmd("echo after", 3600)), "after");
  // Rendered directly, since reaching a 600 second timeout would take ten minutes. The expected
  // order is warnings, notes, the timeout line, then the partial output.
  CommandOutput timed;
  timed.timed_out = true;
  timed.text = "partial";
  EXPECT_EQ(tool.render(timed, 600, "warn\n", {"[note]"}),
            "warn\n[note]\n[command timed out after 600s — session was reset; partial output below (the command may "
            "still have been running)]\npartial");
}

TEST(BashToolTest, LaunchSettingsChangesRestartTheSession) {
  ScratchDir dir;
  BashTool tool = BashTool::with_session(SessionSlot::make(), dir.path.string());
  tool.env_passthrough = std::vector<std::string>{};
  log::LogCapture log(log::Level::Info);
  tool.call(cmd("true"));
  // Same settings as the call before, so the shell must be reused; a restart here would raise the
  // count of starts below from two to three.
  tool.call(cmd("true"));
  // The variable itself is set only after this assignment, so the new shell has to be launched by
  // the next call, not by the assignment, in order to see it.
  tool.env_passthrough = std::vector<std::string>{"LD_SHELL_TEST_VAR"};
  ::setenv("LD_SHELL_TEST_VAR", "passed", 1);
  EXPECT_EQ(tool.call(cmd("echo $LD_SHELL_TEST_VAR")), "passed");
  ::unsetenv("LD_SHELL_TEST_VAR");
  EXPECT_EQ(count_of(log, "Starting persistent session"), 2u);
  EXPECT_EQ(count_of(log, "Launch settings changed, restarting session"), 1u);
}

TEST(BashToolTest, MissingVariableHint) {
  ScratchDir dir;
  ::setenv("LD_TOOL_HOME", "/opt/tool", 1);
  BashTool tool = BashTool::with_session(SessionSlot::make(), dir.path.string());
  tool.env_passthrough = std::vector<std::string>{};
  // Prints what a program would say about a missing variable, then fails. The hint applies because
  // the named variable is set in the app while the empty list keeps it from the shell.
  std::string out = tool.call(cmd("echo 'LD_TOOL_HOME is not set'; false"));
  ::unsetenv("LD_TOOL_HOME");
  EXPECT_NE(out.find("[hint: LD_TOOL_HOME is set in the app environment but not passed to bash."), std::string::npos)
      << out;
}

TEST(BashToolTest, SandboxWithoutBackendRunsPlainInScratch) {
  ScratchDir dir;
  BashTool tool;
  // The backend stays unset. The command still runs, with the scratch folder as its working
  // folder, and the result opens with a notice that it was not confined.
  BashSandbox box;
  box.scratch = dir.path / "scratch";
  fs::create_directory(box.scratch);
  tool.sandbox = box;
  EXPECT_EQ(tool.call(cmd("pwd")),
            "[sandbox unavailable on this system: the command ran without OS confinement after the user approved "
            "it.]\n" +
                canonical_dir(box.scratch).string());
}

TEST(BashToolTest, StopAbortsTheRunningCommandOnly) {
  ScratchDir dir;
  BashTool tool = BashTool::with_session(SessionSlot::make(), dir.path.string());
  tool.abort = AbortSignal::make();
  tool.abort->notify_waiters();  // nobody waits: no effect
  EXPECT_EQ(tool.call(cmd("echo fine")), "fine");
  // Waits until the running command has registered as a waiter. A notification sent earlier would
  // be lost, as the call above shows, and sleep 30 would run on.
  std::thread stopper([&] {
    while (tool.abort->waiter_count() == 0) std::this_thread::sleep_for(1ms);
    tool.abort->notify_waiters();
  });
  EXPECT_EQ(error_text([&] { tool.call(cmd("sleep 30")); }), "Command aborted: generation was stopped.");
  stopper.join();
  // The aborted command's shell is not kept: the slot is empty, and the next call starts a new
  // session.
  EXPECT_TRUE(tool.session->lock().empty());
  EXPECT_EQ(tool.call(cmd("echo again")), "again");
}

// The second way to stop a command: a token handed over with the call instead of the tool's own
// signal, with the same error text.
TEST(BashToolTest, CancellationTokenAbortsToo) {
  ScratchDir dir;
  BashTool tool = BashTool::with_session(SessionSlot::make(), dir.path.string());
  runtime::CancellationToken token;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    token.cancel();
  });
  EXPECT_EQ(error_text([&] { tool.call(cmd("sleep 30"), &token); }), "Command aborted: generation was stopped.");
  stopper.join();
}

TEST(BashToolTest, TemporarySpillFilesAreCleanedAtTurnEnd) {
  ScratchDir dir;
  BashTool tool = BashTool::with_session(SessionSlot::make(), dir.path.string());
  tool.spill_target = SpillTarget{dir.path / "spill", std::nullopt};
  // The output is 9*2 + 90*3 + 900*4 + 9000*5 + 10001*6 = 108894 bytes, too much to return whole,
  // so the result names a file that holds all of it.
  std::string out = tool.call(cmd("seq 1 20000"));
  // A copy, because the clean-up below empties the shared list and the path is still needed to
  // check that the file is gone.
  std::vector<fs::path> files = *tool.temp_files->lock();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(out.find("[full output ("), std::string::npos);
  EXPECT_NE(out.find(files[0].string()), std::string::npos);
  BashTool::cleanup_temp_files(tool.temp_files);
  EXPECT_FALSE(fs::exists(files[0]));
  EXPECT_TRUE(tool.temp_files->lock()->empty());
  BashTool::cleanup_temp_files(tool.temp_files);  // nothing left
}

TEST(KillShellTest, TwiceAndStateIsGone) {
  ScratchDir dir;
  auto slot = SessionSlot::make();
  BashTool tool = BashTool::with_session(slot, dir.path.string());
  KillShellTool kill(slot);
  // Killing before any command has run is no error: the session starts with the first command, not
  // with the tool.
  EXPECT_EQ(kill.kill(), "No active bash session.");
  // The pid of the background sleep is the sole output, so std::stoi can read it below. The export
  // and the cd leave state that must not survive the kill.
  std::string pid = tool.call(cmd("export KEPT=yes; cd /; sleep 300 & echo $!"));
  EXPECT_EQ(kill.kill(), "Bash session terminated.");
  EXPECT_EQ(kill.kill(), "No active bash session.");
  // Ending the session must take its background children along, not just the shell. Polled,
  // because a killed process may need a moment to vanish.
  EXPECT_TRUE(test_support::eventually([&] { return !testing::process_running(std::stoi(pid)); }));
  // A new shell: the variable is empty and the folder is the tool's start folder again, not /.
  EXPECT_EQ(tool.call(cmd("echo \"[$KEPT]\"; pwd")), "[]\n" + canonical_dir(dir.path).string());
}

// ---- inside the OS sandbox, when bubblewrap works here ------------------------------------------

class FixedEscalator : public SandboxEscalator {
 public:
  // The answer is fixed beforehand, so a test chooses the user's reply before it runs the command.
  explicit FixedEscalator(EscalationOutcome outcome) : outcome_(outcome) {}
  EscalationOutcome escalate(const EscalationRequest& request) override {
    // Requests pile up over several calls, so a test can check how many were raised, or that none
    // was.
    requests.push_back(request);
    return outcome_;
  }
  std::vector<EscalationRequest> requests;

 private:
  EscalationOutcome outcome_;
};

// Gives its tests a tool that starts in the work folder and has a scratch folder beside it. Files
// put directly into their parent lie outside both, which is how the tests make a path that the
// sandbox must keep out of reach.
class SandboxedBashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = sandbox::detect_backend();
    // A skip in SetUp also keeps the test body from running, so the bodies may use backend_ and
    // tool_.sandbox without checking them.
    if (!backend_) GTEST_SKIP() << "bubblewrap cannot build a sandbox here";
    work_ = canonical_dir(dir_.path) / "work";
    fs::create_directories(work_);
    tool_ = BashTool::with_session(SessionSlot::make(), work_.string());
    BashSandbox box;
    box.scratch = canonical_dir(dir_.path) / "scratch";
    box.backend = backend_;
    tool_.sandbox = box;
  }
  // Installs a new escalator with an empty request list, so counts start from zero after this
  // call. Until it is called the sandbox has no escalator, and a blocked command just gets a note.
  void escalate_with(EscalationOutcome outcome) {
    escalator_ = std::make_shared<FixedEscalator>(outcome);
    tool_.sandbox->escalator = escalator_;
  }
  // Placed under /var/tmp because the bubblewrap sandbox shows its scratch folder at /tmp; a
  // workspace below /tmp would be covered by it.
  ScratchDir dir_{"/var/tmp"};
  fs::path work_;
  std::optional<sandbox::SandboxBackend> backend_;
  BashTool tool_;
  std::shared_ptr<FixedEscalator> escalator_;
};

// Where bubblewrap cannot start the tool runs its commands under the kernel's rules: the workspace
// stays writable, and a refused network connection still raises the network card.
TEST_F(SandboxedBashTest, UnderLandlockANetworkRefusalAsksForTheNetwork) {
  if (sandbox::landlock_abi() < 1) GTEST_SKIP() << "this kernel has no Landlock";
  tool_.sandbox->backend = sandbox::SandboxBackend{sandbox::SandboxBackend::Kind::Landlock, {}};
  EXPECT_EQ(tool_.call(cmd("echo w > w.txt && cat w.txt")), "w");
  escalate_with(EscalationOutcome::Declined);
  std::string out = tool_.call(cmd(": 3<>/dev/tcp/192.0.2.1/9"));
  // An ASSERT, because reading element 0 of an empty list below would be undefined behaviour.
  ASSERT_EQ(escalator_->requests.size(), 1u) << out;
  EXPECT_EQ(escalator_->requests[0].kind, EscalationKind::Network) << out;
}

TEST_F(SandboxedBashTest, DenialNotesFollowTheEscalator) {
  const std::string outside = (dir_.path / "outside.txt").string();
  std::string out = tool_.call(cmd("touch " + outside));
  EXPECT_NE(out.find("[sandbox: the OS sandbox blocked a filesystem operation (a write outside the workspace, or a "
                     "protected path) or a local socket (Unix sockets are closed inside the sandbox).]"),
            std::string::npos)
      << out;
  // The same command is run three times: with no escalator, with one that declines, and with one
  // that reports. The wording of the note changes, but the file must not appear in any of these
  // cases.
  escalate_with(EscalationOutcome::Declined);
  out = tool_.call(cmd("touch " + outside));
  EXPECT_NE(out.find("and the user declined"), std::string::npos) << out;
  ASSERT_EQ(escalator_->requests.size(), 1u);
  EXPECT_EQ(escalator_->requests[0].kind, EscalationKind::Filesystem);
  EXPECT_EQ(escalator_->requests[0].command, "touch " + outside);
  escalate_with(EscalationOutcome::Reported);
  out = tool_.call(cmd("touch " + outside));
  EXPECT_NE(out.find("Auto mode reported this to the user"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(outside));
  // A command that succeeds is never examined.
  EXPECT_EQ(tool_.call(cmd("echo 'Operation not permitted'")), "Operation not permitted");
}

// A place outside the sandbox's world is not there inside (bubblewrap) or refused (the kernel's
// rules): a command that fails on a path the host has gets the offer a refused write gets; one that
// fails on a path missing on the host too, or in the workspace, is left alone.
TEST_F(SandboxedBashTest, APathOnlyTheHostHasIsOffered) {
  const fs::path outside = canonical_dir(dir_.path) / "outside.txt";
  std::ofstream(outside) << "on the host\n";
  escalate_with(EscalationOutcome::Declined);
  // Three failures that must raise no request: a path that the host lacks too, a missing file in
  // the workspace, and a missing folder for cd.
  for (const std::string& command :
       {"cat " + (dir_.path / "never.txt").string(), std::string("cat missing.txt"), std::string("cd nowhere")}) {
    std::string out = tool_.call(cmd(command));
    EXPECT_EQ(out.find("[sandbox"), std::string::npos) << command << ": " << out;
  }
  // Checked here because the next escalate_with replaces this escalator and its list.
  EXPECT_TRUE(escalator_->requests.empty());
  escalate_with(EscalationOutcome::RunOnceOutside);
  std::string out = tool_.call(cmd("cat " + outside.string()));
  ASSERT_EQ(escalator_->requests.size(), 1u) << out;
  EXPECT_EQ(escalator_->requests[0].kind, EscalationKind::Filesystem);
  EXPECT_NE(escalator_->requests[0].target.find(outside.string()), std::string::npos) << escalator_->requests[0].target;
  // The text could not be read inside the sandbox, so seeing it shows that the command ran again
  // outside after the approval.
  EXPECT_NE(out.find("Result below is from that run.]\non the host"), std::string::npos) << out;
  // A plain return, not a skip, since the checks above have already run and their result should
  // stand.
  if (sandbox::landlock_abi() < 1) return;
  tool_.sandbox->backend = sandbox::SandboxBackend{sandbox::SandboxBackend::Kind::Landlock, {}};
  escalate_with(EscalationOutcome::Declined);
  out = tool_.call(cmd("cat " + outside.string()));
  ASSERT_EQ(escalator_->requests.size(), 1u) << out;
  EXPECT_EQ(escalator_->requests[0].kind, EscalationKind::Filesystem);
  // A new file there is refused, not missing.
  out = tool_.call(cmd("touch " + (canonical_dir(dir_.path) / "new.txt").string()));
  // Two, because this is still the escalator that took the request for cat.
  ASSERT_EQ(escalator_->requests.size(), 2u) << out;
  EXPECT_EQ(escalator_->requests[1].kind, EscalationKind::Filesystem);
}

// bubblewrap hides a configuration file for what it holds, so the refusal's path names no secret
// by itself: the world the run was given says it was hidden, and the user gets the usual offer. A
// refusal that only looks the same (printed by the command) is left alone.
TEST_F(SandboxedBashTest, AFileHiddenForWhatItHoldsIsOffered) {
  if (backend_->kind != sandbox::SandboxBackend::Kind::Bubblewrap) GTEST_SKIP() << "only bubblewrap hides files";
  fs::create_directories(work_ / "secrets");
  fs::create_directories(work_ / "app/.docker");
  // The word DECOY marks the contents of both files: finding it in a result would show that the
  // file was read inside the sandbox.
  std::ofstream(work_ / "secrets/.npmrc") << "//registry.example.invalid/:_authToken=DECOY-NPM\n";
  std::ofstream(work_ / "app/.docker/config.json") << R"({"auths":{"ghcr.io":{"auth":"DECOY-DOCKER"}}})";
  escalate_with(EscalationOutcome::Declined);
  // Prints the words of a refusal although no hidden file is involved; going by the message alone
  // would raise a request here.
  std::string out = tool_.call(cmd("echo 'cat: notes.txt: Permission denied' >&2; false"));
  EXPECT_TRUE(escalator_->requests.empty()) << out;
  // Three ways to reach a hidden file: by a path from the workspace, by a bare name with a
  // workdir, and by a bare name after a cd within the command. In the last two, the name alone
  // does not tell the folder.
  for (const auto& [command, workdir] :
       std::vector<std::pair<std::string, std::optional<std::string>>>{{"cat secrets/.npmrc", std::nullopt},
                                                                       {"cat config.json", "app/.docker"},
                                                                       {"cd secrets && cat .npmrc", std::nullopt}}) {
    out = tool_.call(cmd(command, std::nullopt, workdir));
    ASSERT_EQ(escalator_->requests.size(), 1u) << command << ": " << out;
    EXPECT_EQ(escalator_->requests[0].kind, EscalationKind::Filesystem);
    EXPECT_NE(escalator_->requests[0].target.find("Permission denied"), std::string::npos)
        << escalator_->requests[0].target;
    EXPECT_EQ(out.find("DECOY"), std::string::npos) << out;
    // The escalator lives through the whole loop, so its list is emptied to let the next round
    // expect one request again.
    escalator_->requests.clear();
    // The third command moves the persistent shell into secrets. This brings it back, so the
    // relative path used after the loop resolves.
    tool_.call(cmd("cd " + work_.string()));
  }
  escalate_with(EscalationOutcome::RunOnceOutside);
  out = tool_.call(cmd("cat secrets/.npmrc"));
  EXPECT_NE(out.find("Result below is from that run.]\n//registry.example.invalid/:_authToken=DECOY-NPM"),
            std::string::npos)
      << out;
}

TEST_F(SandboxedBashTest, RunOnceOutsideLeavesTheSessionAlone) {
  const std::string outside = (dir_.path / "outside.txt").string();
  // Leaves a mark in the shell before the run outside. If that run replaced or reset the session,
  // MARK would be empty at the end.
  tool_.call(cmd("cd " + work_.string() + " && export MARK=kept"));
  escalate_with(EscalationOutcome::RunOnceOutside);
  // Inside the sandbox touch fails and && stops echo, so made can only come from the run outside.
  std::string out = tool_.call(cmd("touch " + outside + " && echo made"));
  EXPECT_NE(out.find("[sandbox escalation: the OS sandbox blocked this command; the user approved running it once "
                     "outside the sandbox. Result below is from that run.]\nmade"),
            std::string::npos)
      << out;
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(tool_.call(cmd("echo $MARK")), "kept");
}

TEST_F(SandboxedBashTest, NetworkOpensAfterAllowNetwork) {
  // The networked run has a network of its own with a way out through its stack; this machine stays
  // out of reach, at its loopback and at its own outside address alike.
  std::optional<in_addr> host = agent::testing::host_outside_address();
  if (!host) GTEST_SKIP() << "this machine has no address outside its loopback";
  if (!find_user_network_program()) GTEST_SKIP() << "slirp4netns is not installed (scripts/install-deps)";
  // A real listener, so that a failed connection shows isolation and not merely a closed port. The
  // port is 0 in the zeroed address, which lets the kernel choose a free one; getsockname reads it
  // back for the command.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr = *host;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  // Inside the sandbox's own network the listener is not there, and the address beyond it has no
  // route: the sandbox counts that refusal, which is what raises the network card.
  char host_text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &addr.sin_addr, host_text, sizeof host_text);
  const std::string connect = ": 3<>/dev/tcp/" + std::string(host_text) + "/" + std::to_string(ntohs(addr.sin_port)) +
                              " 2>/dev/null && echo REACHED; grep -q tap0 /proc/net/route && echo connected || { : "
                              "3<>/dev/tcp/192.0.2.1/9; false; }";
  escalate_with(EscalationOutcome::AllowNetwork);
  std::string out = tool_.call(cmd(connect));
  EXPECT_NE(out.find("[sandbox escalation: the user allowed network access for the rest of this session."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("connected"), std::string::npos) << out;
  EXPECT_TRUE(tool_.sandbox->network->load());
  ASSERT_EQ(escalator_->requests.size(), 1u);
  EXPECT_EQ(escalator_->requests[0].kind, EscalationKind::Network);
  // The flag stays raised: the next call reuses the session with network allowed.
  out = tool_.call(cmd(connect));
  EXPECT_NE(out.find("connected"), std::string::npos) << out;
  // No notice this time, since the permission was already given and nothing had to be asked.
  EXPECT_EQ(out.find("[sandbox"), std::string::npos) << out;
  // Even with network allowed, the first probe must fail; its error went to /dev/null, so it
  // leaves no trace in the output.
  EXPECT_EQ(out.find("REACHED"), std::string::npos) << out;
  ::close(listener);
}

// A service on this computer is out of reach from inside: the sandbox has a loopback of its own,
// which refuses the connection without the sandbox counting anything. The client's message is the
// denial, and the user is offered the run with network.
TEST_F(SandboxedBashTest, RefusedLocalConnectionIsOffered) {
  // Looked up through the tool, because curl has to be present inside the sandbox, not just on the
  // host.
  if (tool_.call(cmd("command -v curl >/dev/null && echo found")) != "found") GTEST_SKIP() << "curl is not installed";
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  // With -sS curl drops its progress meter but keeps the error message, which the tool needs to
  // recognise this denial.
  const std::string command = "curl -sS http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  escalate_with(EscalationOutcome::Declined);
  std::string out = tool_.call(cmd(command));
  ASSERT_EQ(escalator_->requests.size(), 1u) << out;
  EXPECT_EQ(escalator_->requests[0].kind, EscalationKind::Network);
  EXPECT_EQ(escalator_->requests[0].command, command);
  EXPECT_NE(escalator_->requests[0].target.find("Couldn't connect to server"), std::string::npos)
      << escalator_->requests[0].target;
  EXPECT_NE(out.find("[sandbox: the OS sandbox blocked network access, and the user declined"), std::string::npos)
      << out;
  ::close(listener);

  // A look-up that ends at the sandbox's closed resolver port prints nothing: the count tells.
  out = tool_.call(cmd("getent ahosts example.invalid.lumadrift.test >/dev/null || : 3<>/dev/tcp/192.0.2.1/9; false"));
  // The list still holds the curl request, so this is the second. The closing false makes the line
  // fail whatever came before it, since a command that succeeds is not examined.
  ASSERT_EQ(escalator_->requests.size(), 2u) << out;
  EXPECT_EQ(escalator_->requests[1].kind, EscalationKind::Network);
}

TEST_F(SandboxedBashTest, AuthorisedDeltaServesOneCall) {
  fs::path extra = canonical_dir(dir_.path) / "extra";
  fs::create_directory(extra);
  // Held in one string because the authorisation is stored under the command text and workdir, and
  // the call below must present the same text.
  const std::string write = "touch " + (extra / "f").string();
  tool_.sandbox->deltas->authorize(write, std::nullopt, ExecutionDelta{{extra}, false, false});
  log::LogCapture log(log::Level::Info);
  std::string out = tool_.call(cmd(write));
  EXPECT_NE(out.find("[auto mode: this command ran with write access to " + extra.string()), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(extra / "f"));
  EXPECT_EQ(count_of(log, "Launch settings changed, restarting session"), 1u);  // back to the plain profile
  // The target becomes f2 in the same folder. Had the grant left extra writable for the rest of
  // the session, the file would appear.
  out = tool_.call(cmd(write + "2"));
  EXPECT_FALSE(fs::exists(extra / "f2"));
}

// The kernel's rules cannot put a private folder at /tmp: the system's /tmp is out of reach (what
// other programs keep there included) and TMPDIR is the conversation's scratch folder.
TEST_F(SandboxedBashTest, UnderLandlockTmpdirIsTheScratchAndTheSystemsTmpIsOutOfReach) {
  if (sandbox::landlock_abi() < 1) GTEST_SKIP() << "this kernel has no Landlock";
  tool_.sandbox->backend = sandbox::SandboxBackend{sandbox::SandboxBackend::Kind::Landlock, {}};
  tool_.env_passthrough = std::vector<std::string>{};
  // Lies in the system's real /tmp, beside whatever other programs keep there.
  ScratchDir host_tmp{"/tmp"};
  std::ofstream(host_tmp.path / "other.txt") << "DECOY-TMP\n";
  // Expected run: the scratch path, then x, written and read back there. cat on the host's file
  // fails with its error dropped, and the last write fails, so refused is printed. That echo
  // succeeds, so the whole command ends with 0.
  std::string out = tool_.call(cmd("echo $TMPDIR; echo x > \"$TMPDIR/own\" && cat \"$TMPDIR/own\"; cat " +
                                   (host_tmp.path / "other.txt").string() + " 2>/dev/null; { echo y > " +
                                   (host_tmp.path / "mine.txt").string() + "; } 2>/dev/null || echo refused"));
  // ends_with leaves room for a note, and the leading newline demands a line before the output.
  // Leaked DECOY-TMP text would stand between x and refused and break the match.
  EXPECT_TRUE(out.ends_with("\n" + tool_.sandbox->scratch.string() + "\nx\nrefused")) << out;
  EXPECT_FALSE(fs::exists(host_tmp.path / "mine.txt"));
}

TEST_F(SandboxedBashTest, ScratchIsTmpAndTmpdir) {
  tool_.env_passthrough = std::vector<std::string>{};
  std::string out = tool_.call(cmd("echo $TMPDIR; echo x > /tmp/probe && echo ok"));
  // TMPDIR holds the scratch folder's path on the host, while /tmp is the same folder under
  // another name: probe is written to /tmp and found in the scratch folder from outside.
  EXPECT_EQ(out, tool_.sandbox->scratch.string() + "\nok");
  EXPECT_TRUE(fs::exists(tool_.sandbox->scratch / "probe"));
}

}  // namespace
}  // namespace lumadrift::agent
