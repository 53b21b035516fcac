#pragma once
// The shell tool "bash": the model's commands run one at a time in the conversation's persistent
// session, plain or inside the OS sandbox. The tool starts, reuses and restarts the session as its
// launch settings require, races every command against the conversation's stop signal, recognises
// sandbox refusals and escalates them, and renders each result as one model-facing text.
//
// Thread rules: a BashTool may be copied; copies share the session slot, the temporary-file list,
// the stop signal and the shared parts of the sandbox. One call holds the session slot for its whole
// length, so commands of one conversation run strictly one after another.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent-core/src/process_api/child_shell.h"
#include "agent-core/src/sandbox/backend.h"
#include "agent-core/src/sandbox/policy.h"
#include "agent-core/src/tools/abort_signal.h"
#include "agent-core/src/tools/agent_tool.h"
#include "agent-core/src/tools/bash_output.h"
#include "agent-core/src/tools/bash_sandbox.h"
#include "agent-core/src/tools/bash_session.h"
#include "agent-core/src/tools/session_slot.h"
#include "platform/runtime/cancellation.h"
#include "platform/runtime/mutex_slot.h"

namespace lumadrift::agent {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
// The turn's temporary spill files; a failed holder leaves it broken and then nothing more is
// recorded or deleted.
using TempFileList = std::shared_ptr<runtime::MutexSlot<std::vector<std::filesystem::path>>>;

struct BashSandbox {
  std::filesystem::path scratch;
  std::optional<sandbox::SandboxBackend> backend;  // absent: no OS sandbox on this machine
  SharedFlag network = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ExecutionDeltas> deltas = std::make_shared<ExecutionDeltas>();
  SharedFlag cwd_drift = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SandboxEscalator> escalator;
};

struct Launch {
  SpawnSpec spec;
  std::optional<std::string> note;
  bool confined = false;
  std::optional<sandbox::SandboxPolicy> policy;  // what confined it
  std::vector<std::filesystem::path> hidden;     // the places its world hid (see sandbox/wrap.h)
};

// All four keys are optional when reading (the schema shown to the model requires "command").
struct BashArgs {
  std::optional<std::string> command;
  std::optional<uint64_t> timeout;
  std::optional<std::string> description;
  std::optional<std::string> workdir;
  static const tools::ArgSchema& schema();
  static constexpr tools::PermissionFacts kPermission{.tier = tools::PermissionTier::Exec,
                                                      .subject = {"command"},
                                                      .command = "command",
                                                      .workdir = "workdir",
                                                      .review = {"command", "workdir"}};
};

class BashTool : public tools::AgentTool<BashArgs> {
 public:
  static constexpr uint64_t kDefaultTimeout = 120;
  static constexpr uint64_t kMaxTimeout = 600;

  BashTool();
  static BashTool with_session(std::shared_ptr<SessionSlot> session, std::optional<std::string> working_dir);

  // Fields the turn fills in.
  SpillTarget spill_target = SpillTarget::temp();
  std::optional<std::string> working_dir;
  std::optional<std::vector<std::string>> env_passthrough;
  std::optional<BashSandbox> sandbox;
  std::shared_ptr<SessionSlot> session;
  TempFileList temp_files;
  std::shared_ptr<AbortSignal> abort;
  ChildSpawner spawner;

  static constexpr std::string_view kName = "bash";
  std::string name() const override { return std::string(kName); }
  std::string description() const override;

  using tools::AgentTool<BashArgs>::call;
  // The road of one command. Throws BashError (shown as "Bash error: {}"). `cancel` stops a running
  // command like the conversation's stop signal does.
  std::string call(const BashArgs& args, const runtime::CancellationToken* cancel = nullptr) const;

  // Building blocks of the call.
  std::string resolve_cwd() const;
  Launch launch_spec(const BashSandbox* sandbox, const ExecutionDelta* delta) const;
  void ensure_session(SessionSlot::Guard& slot, const Launch& launch) const;
  CommandOutput run_in(SessionSlot::Guard& slot, std::string_view command_line, std::chrono::seconds timeout,
                       const runtime::CancellationToken* cancel = nullptr) const;
  std::string render(const CommandOutput& output, uint64_t timeout_secs, std::string_view prefix,
                     const std::vector<std::string>& notes) const;

  // Deletes the recorded temporary files and empties the list (turn end).
  static void cleanup_temp_files(const TempFileList& list);
  static TempFileList make_temp_file_list();

 protected:
  // The tool entry: a BashError becomes the display text "Bash error: {}".
  std::string run(BashArgs args, const runtime::CancellationToken& cancel) override;

 private:
  CommandOutput run_outside(std::string_view command_line, std::chrono::seconds timeout,
                            const runtime::CancellationToken* cancel) const;
  void store_drift(SessionSlot::Guard& slot) const;
  // Notes for what the git guard moved aside in the session's git folders.
  void git_notes(SessionSlot::Guard& slot, std::vector<std::string>& notes) const;

  // The steps of `call`; a Run is one command's state through those after the checks.
  struct Run;
  void run_first(Run& run, const ExecutionDelta* delta) const;
  std::optional<uint64_t> refused_network_count(const Run& run) const;
  void answer_denial(Run& run, const std::filesystem::path& dir,
                     const std::optional<std::filesystem::path>& ended_in) const;
  void escalate(Run& run, const Denial& denial) const;
};

}  // namespace lumadrift::agent
