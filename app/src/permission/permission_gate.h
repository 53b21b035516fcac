#pragma once
// The per-turn permission gate: every tool call of a chat turn is decided here. For each call the
// gate takes fresh snapshots of the turn's environment and of the conversation's grants, runs the
// pure decision (agent::permission::resolve_in) and carries out its answer: allow, refuse, ask the
// user (an approval prompt, or a network card for a sandboxed command), or hand the call to the
// automatic reviewer. It is also the shell tool's escalator when the sandbox blocked a command.
//
// Thread rules: a gate is shared by everything of its turn and may be asked from several threads at
// once; each decision works on its own snapshots. Locks (session grants, hints, registry, execution
// deltas, bash-call records) are held only for a copy or a short update, never across a wait.
// Waits for the user end at the approval time-out (600 s), at the conversation's cancellation, or
// when the caller's cancellation token fires. Remembered grants are never read on the GTK thread.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/src/permission/escape_plan.h"
#include "agent-core/src/permission/resolve.h"
#include "agent-core/src/permission/session_grants.h"
#include "agent-core/src/permission/types.h"
#include "agent-core/src/permission/unhidden_secrets.h"
#include "agent-core/src/permission_store/persistent_grant_store.h"
#include "agent-core/src/tools/bash_sandbox.h"
#include "agent-core/src/tools/session_slot.h"
#include "app/src/events/event_emitter.h"
#include "app/src/permission/approval_registry.h"
#include "app/src/permission/bash_call_ledger.h"
#include "app/src/state/app_state.h"
#include "platform/runtime/cancellation.h"
#include "platform/runtime/rw_lock.h"

namespace lumadrift::agent::judgment {
class JudgeSession;
}  // namespace lumadrift::agent::judgment

namespace lumadrift::app {

// The automatic reviewer of a turn in Auto mode (built with the turn when a judge is eligible).
using JudgeSession = agent::judgment::JudgeSession;

using agent::permission::PermissionMode;
using McpHintsMap = runtime::RwLock<std::map<std::string, agent::permission::McpToolHints>>;
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// What turn preparation knows about the turn, given to the gate once.
struct GateEnvironment {
  std::optional<std::filesystem::path> workspace;
  std::optional<std::filesystem::path> scratch_dir;
  std::shared_ptr<agent::ExecutionDeltas> deltas = std::make_shared<agent::ExecutionDeltas>();
  std::shared_ptr<McpHintsMap> mcp_hints = std::make_shared<McpHintsMap>();
  SharedFlag network;  // the shell session's network switch; set means the network is open
  std::shared_ptr<JudgeSession> judge;
  SharedFlag cwd_drift;  // the shell session left its working root
  // The conversation's shell: where it stands after its last command, so a "cd" made by an earlier
  // call moves where the next call's relative paths are judged.
  std::shared_ptr<agent::SessionSlot> shell;
  bool sandboxed = false;
  // The sandbox grants the workspace whole (the kernel's rules): it cannot hide the secrets files
  // there, so the user is asked before commands may read them.
  bool sandbox_shows_workspace_secrets = false;
};

// The gate's answer on one call: run it, or refuse it with a message for the model; the label says
// why (log line, user answers).
struct GateOutcome {
  bool allowed = false;
  std::string message;
  std::string label;
  static GateOutcome allow(std::string label) { return {true, {}, std::move(label)}; }
  static GateOutcome deny(std::string message, std::string label) {
    return {false, std::move(message), std::move(label)};
  }
};

enum class RetryOption { NotOffered, Offered };

class PermissionGate : public std::enable_shared_from_this<PermissionGate> {
 public:
  static constexpr std::chrono::seconds kApprovalTimeout{600};

  static std::shared_ptr<PermissionGate> with_environment(std::string conversation_id, PermissionMode mode,
                                                          std::shared_ptr<SessionGrantsMap> session_grants,
                                                          std::shared_ptr<ApprovalRegistry> approvals,
                                                          EventEmitter emit, GateEnvironment environment);

  // Decides one call; may wait for the user. `cancel` (the turn's token) ends a wait early as a
  // cancelled approval.
  GateOutcome decide(const std::optional<std::string>& call_id, std::string_view tool, const nlohmann::json& arguments,
                     const runtime::CancellationToken* cancel = nullptr);
  // The shell tool's question after the sandbox blocked a command.
  agent::EscalationOutcome escalate(const agent::EscalationRequest& request,
                                    const runtime::CancellationToken* cancel = nullptr);
  // Starts the reviews of a finished model turn's calls ahead of time (Auto mode only).
  void prefetch_reviews(const std::vector<std::pair<std::string, nlohmann::json>>& calls);
  // Forgets the record of a shell call once its result is in.
  void finish_call(const std::optional<std::string>& call_id);

  // Snapshots taken for every decision.
  agent::permission::GateContext context() const;
  agent::permission::SessionGrants grants_snapshot() const;

  // What the user's answers change.
  void store_grant(const agent::permission::GrantScope& scope);
  // Writes the scope's keys to the device store on the blocking pool; false when nothing was stored.
  bool remember_grant(const std::string& tool, const agent::permission::GrantScope& scope);
  void authorize_escape(const nlohmann::json& arguments, const agent::judgment::EscapePlan& plan);

  // The approval prompt and the sandbox card; both wait for the user.
  GateOutcome prompt(std::string_view tool, const nlohmann::json& arguments, const std::string& subject,
                     const std::optional<agent::permission::ForcedWarning>& warning,
                     const std::optional<agent::judgment::EscapePlan>& plan,
                     const runtime::CancellationToken* cancel = nullptr);
  agent::EscalationOutcome escalation_card(const agent::EscalationRequest& request,
                                           const std::optional<agent::judgment::EscapePlan>& plan, RetryOption retry,
                                           const runtime::CancellationToken* cancel = nullptr);
  void emit_resolved(const std::string& request_id) const;

  const std::string& conversation_id() const { return conversation_id_; }
  PermissionMode mode() const { return mode_; }
  const GateEnvironment& environment() const { return env_; }
  const std::shared_ptr<JudgeSession>& judge() const { return env_.judge; }
  const EventEmitter& emitter() const { return emit_; }
  bool has_remembered_store() const { return remembered_.has_value(); }
  BashCallLedger& bash_calls() { return bash_calls_; }

  // Tests shorten the approval time-out and choose the remembered-grant store.
  void set_approval_timeout_for_test(std::chrono::milliseconds timeout) { approval_timeout_ = timeout; }
  void set_remembered_store_for_test(std::optional<agent::permission_store::PersistentGrantStore> store) {
    remembered_ = std::move(store);
  }

 private:
  PermissionGate(std::string conversation_id, PermissionMode mode, std::shared_ptr<SessionGrantsMap> session_grants,
                 std::shared_ptr<ApprovalRegistry> approvals, EventEmitter emit, GateEnvironment environment);

  // One decision; `allowed_keys` are grants that hold for this call only (the judge's yes to the
  // workspace's secrets files).
  GateOutcome decide_call(const std::optional<std::string>& call_id, std::string_view tool,
                          const nlohmann::json& arguments, const runtime::CancellationToken* cancel,
                          const std::vector<std::string>& allowed_keys = {});
  // The workspace's secrets files the sandbox cannot hide, for a shell call's snapshot.
  void add_unhidden_secrets(agent::permission::GateContext& ctx) const;
  // After a yes to those files (the user's covers the session, the judge's this call), the call is
  // decided again for everything else it needs.
  GateOutcome after_secrets_allowed(const std::optional<std::string>& call_id, std::string_view tool,
                                    const nlohmann::json& arguments, const runtime::CancellationToken* cancel,
                                    const agent::permission::UnhiddenSecrets& secrets, GateOutcome answer,
                                    bool for_session);
  GateOutcome ask_prompt(std::string_view tool, const nlohmann::json& arguments, const std::string& subject,
                         const std::optional<agent::permission::ForcedWarning>& warning,
                         const agent::permission::GateContext& context, const runtime::CancellationToken* cancel);

  // The automatic reviewer's part of the decision; each one does nothing (or answers "no judge")
  // until the reviewer is built.
  // An armed run-anyway override for an allowed shell call: the outcome that replaces the plain allow.
  std::optional<GateOutcome> take_allow_override(const std::optional<std::string>& call_id, std::string_view tool,
                                                 const nlohmann::json& arguments);
  // The review of a call the decision hands to the judge; nothing when no judge decided, and the
  // user is asked instead.
  std::optional<GateOutcome> judged(const std::optional<std::string>& call_id, std::string_view tool,
                                    const nlohmann::json& arguments, const agent::permission::JudgmentRequest& request,
                                    const runtime::CancellationToken* cancel);
  void push_turn_input(std::string_view tool, const nlohmann::json& arguments);
  // Records a sandbox block in Auto mode instead of asking; nothing when it was not recorded.
  std::optional<agent::EscalationOutcome> report_jail_denial(const agent::EscalationRequest& request);

  std::string conversation_id_;
  PermissionMode mode_;
  std::optional<agent::permission_store::PersistentGrantStore> remembered_;
  GateEnvironment env_;
  std::chrono::milliseconds approval_timeout_ = kApprovalTimeout;
  std::shared_ptr<SessionGrantsMap> session_grants_;
  std::shared_ptr<ApprovalRegistry> approvals_;
  EventEmitter emit_;
  BashCallLedger bash_calls_;
  // The turn's token as the first decision saw it; the shell tool's escalation has none of its own.
  std::mutex turn_cancel_mutex_;
  std::optional<runtime::CancellationToken> turn_cancel_;
  // Shell commands the user allowed at a prompt and that have not met the sandbox card yet: the card
  // says "you approved this command" only for these.
  std::mutex approved_mutex_;
  std::vector<std::string> approved_commands_;
};

// The shell tool's escalator over a turn's gate.
class GateEscalator : public agent::SandboxEscalator {
 public:
  explicit GateEscalator(std::shared_ptr<PermissionGate> gate) : gate_(std::move(gate)) {}
  agent::EscalationOutcome escalate(const agent::EscalationRequest& request) override;

 private:
  std::shared_ptr<PermissionGate> gate_;
};

// Removes the conversation's session grants; whether it had any.
bool forget_conversation_grants(SessionGrantsMap& grants, const std::string& conversation_id);

// Log texts of decisions.
std::string log_subject(std::string_view tool, const nlohmann::json& arguments);
std::optional<std::string> bash_workdir(const nlohmann::json& arguments);
std::string decision_line(std::string_view tool, const nlohmann::json& arguments, const GateOutcome& outcome);

// Payloads of "permission-requested".
nlohmann::json scope_payload(const agent::permission::GrantScope& scope);
nlohmann::json escape_payload(const agent::judgment::EscapePlan& plan);

}  // namespace lumadrift::app
