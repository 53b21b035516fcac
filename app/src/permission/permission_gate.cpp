/*
 * Turns a tool call into a GateOutcome. decide notes the turn's token and the shell call, then
 * decide_call builds a fresh context and grant set, asks resolve_in for a verdict and carries it
 * out. An ask verdict leads to the approval prompt or the network card; a judge verdict goes to
 * the reviewer and falls back to the prompt when no review comes back. A yes to the workspace's
 * secrets files sends the call through decide_call again, with those files granted. Session grants
 * live in a locked map keyed by conversation id, which gates share, while remembered grants come
 * from the device store.
 */
#include "app/src/permission/permission_gate.h"

#include <fmt/format.h>

#include "agent-core/src/permission/egress.h"
#include "agent-core/src/permission/tool_facts.h"
#include "agent-core/src/sandbox/wrap.h"
#include "app/src/agent/tool_registration.h"
#include "platform/base/error.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/base/main_thread.h"

namespace lumadrift::app {
namespace {

using agent::permission::ForcedPromptKind;
using agent::permission::GateDecision;
using agent::permission::GrantScope;
using agent::permission::string_field;
using nlohmann::json;

// Counted in characters, not bytes; a subject of exactly this length is logged whole.
constexpr size_t kLogSubjectChars = 200;

// A missing flag reads as off, so an environment without a network switch counts as closed.
bool flag_set(const SharedFlag& flag) { return flag && flag->load(); }

// Number of UTF-8 characters and the byte offset after the first `limit` of them.
std::pair<size_t, size_t> count_chars(std::string_view text, size_t limit) {
  // log_subject uses the offset as a substr length, so it has to be in bytes and fall between
  // characters, or the cut could split one in the middle.
  return {utf8::count_chars(text), utf8::char_offset(text, limit)};
}

// Turns each run of ASCII whitespace into one space and drops it at both ends, which keeps a log
// entry on one line: "  a \n\t b  " becomes "a b".
std::string collapse_whitespace(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      // Stays false while nothing has been written, which drops leading whitespace.
      pending_space = !out.empty();
      continue;
    }
    // The space is written only once another character follows, so trailing whitespace leaves
    // nothing behind.
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

}  // namespace

// ---- construction and snapshots ---------------------------------------------------------------

PermissionGate::PermissionGate(std::string conversation_id, PermissionMode mode,
                               std::shared_ptr<SessionGrantsMap> session_grants,
                               std::shared_ptr<ApprovalRegistry> approvals, EventEmitter emit,
                               GateEnvironment environment)
    : conversation_id_(std::move(conversation_id)),
      mode_(mode),
      env_(std::move(environment)),
      session_grants_(std::move(session_grants)),
      approvals_(std::move(approvals)),
      emit_(std::move(emit)) {
  // Runs in the constructor so that the declarations are in place before this gate's first
  // tool_facts lookup.
  declare_registrable_tool_facts();
  // Without a device store remembered_ stays empty: snapshots then hold session grants only and
  // remember_grant returns false.
  if (const auto* store = agent::permission_store::persistent_grants()) remembered_ = *store;
  // GateEnvironment fills both by default, but a caller may pass null; authorize_escape and
  // context() dereference them unchecked.
  if (!env_.deltas) env_.deltas = std::make_shared<agent::ExecutionDeltas>();
  if (!env_.mcp_hints) env_.mcp_hints = std::make_shared<McpHintsMap>();
}

std::shared_ptr<PermissionGate> PermissionGate::with_environment(std::string conversation_id, PermissionMode mode,
                                                                 std::shared_ptr<SessionGrantsMap> session_grants,
                                                                 std::shared_ptr<ApprovalRegistry> approvals,
                                                                 EventEmitter emit, GateEnvironment environment) {
  // The constructor is private, so std::make_shared cannot reach it.
  return std::shared_ptr<PermissionGate>(new PermissionGate(std::move(conversation_id), mode, std::move(session_grants),
                                                            std::move(approvals), std::move(emit),
                                                            std::move(environment)));
}

// Built anew for each decision, because the flags, the shell's place and the tool hints can change
// between two calls of one turn.
agent::permission::GateContext PermissionGate::context() const {
  agent::permission::GateContext ctx;
  ctx.workspace = env_.workspace;
  ctx.scratch_dir = env_.scratch_dir;
  ctx.sandboxed = env_.sandboxed;
  ctx.network_open = flag_set(env_.network);
  ctx.cwd_drifted = flag_set(env_.cwd_drift);
  // One place() reading supplies all three values, so they describe the same moment. A lost place
  // counts as drift even when the cwd_drift flag is unset.
  if (env_.shell) {
    const auto place = env_.shell->place();
    ctx.session_cwd = place.dir;
    if (place.lost) ctx.cwd_drifted = true;
    ctx.shell_changed = place.shell_changed;
  }
  // Copies the whole map; the temporary read guard is released at the end of this statement, so
  // the decision runs without the lock.
  ctx.mcp_hints = *env_.mcp_hints->read();
  return ctx;
}

// Merges the conversation's session grants with the remembered keys into a copy the caller owns.
// When the store cannot be read, the failure is logged and the session grants alone are returned,
// which can lead to an extra prompt but never adds a grant.
agent::permission::SessionGrants PermissionGate::grants_snapshot() const {
  agent::permission::SessionGrants grants;
  if (session_grants_) {
    // The guard ends with this block, before the store is read below, so other gates do not wait
    // for the disk.
    auto map = session_grants_->lock();
    if (auto it = map->find(conversation_id_); it != map->end() && it->second) grants = *it->second;
  }
  if (!remembered_) return grants;
  try {
    std::unordered_set<std::string> keys;
    if (shell::on_main_thread()) {
      // The store is a SQLite file; the window's thread never waits on the disk.
      auto store = *remembered_;
      keys = runtime::spawn_blocking([store] { return store.keys(); }).join();
    } else {
      keys = remembered_->keys();
    }
    // Reached only after the full key set was read; a failed read adds none of its keys.
    for (const auto& key : keys) grants.insert(key);
  } catch (const Error& e) {
    LD_LOG_WARN("🛡️ [permission] Remembered grants unreadable: {}", e.chain());
  } catch (const std::exception& e) {
    LD_LOG_WARN("🛡️ [permission] Remembered grants unreadable: {}", e.what());
  }
  return grants;
}

// ---- what the user's answers change -----------------------------------------------------------

void PermissionGate::store_grant(const GrantScope& scope) {
  if (!session_grants_) return;
  auto map = session_grants_->lock();
  // Creates the conversation's entry on first use. The grants are changed in place under the map's
  // lock, the same lock under which grants_snapshot copies them.
  auto& grants = (*map)[conversation_id_];
  if (!grants) grants = std::make_shared<agent::permission::SessionGrants>();
  grants->grant_scope(scope);
}

// Waits for the write to end and returns true only if it went through without an exception.
bool PermissionGate::remember_grant(const std::string& tool, const GrantScope& scope) {
  if (!remembered_) return false;
  auto store = *remembered_;
  std::vector<std::string> keys = scope.keys();
  try {
    // The task catches the store's exceptions itself and hands them back as text, so the outer
    // catch is left with failures of starting or joining the task. It works on copies of the
    // store, tool and keys.
    const std::optional<std::string> failure =
        runtime::spawn_blocking([store, tool, keys]() -> std::optional<std::string> {
          try {
            store.record(tool, keys);
            return std::nullopt;
          } catch (const Error& e) {
            return e.chain();
          } catch (const std::exception& e) {
            return std::string(e.what());
          }
        }).join();
    if (!failure) return true;
    LD_LOG_WARN("🛡️ [permission] Could not remember grant: {}", *failure);
    return false;
  } catch (const std::exception& e) {
    LD_LOG_WARN("🛡️ [permission] Remember task failed: {}", e.what());
    return false;
  }
}

void PermissionGate::authorize_escape(const json& arguments, const agent::judgment::EscapePlan& plan) {
  auto command = string_field(arguments, "command");
  // A call without a command text, or a plan without a delta, has nothing to authorize.
  if (!command || !plan.delta) return;
  env_.deltas->authorize(*command, bash_workdir(arguments), *plan.delta);
}

void PermissionGate::finish_call(const std::optional<std::string>& call_id) {
  // decide records shell calls only in turns with a judge, so in other turns there is usually
  // nothing to finish.
  if (bash_calls_.size() > 0) bash_calls_.finish(call_id);
}

// A gate that is still alive can create the entry again through store_grant, since it looks the id
// up each time.
bool forget_conversation_grants(SessionGrantsMap& grants, const std::string& conversation_id) {
  return grants.lock()->erase(conversation_id) > 0;
}

// ---- the decision -----------------------------------------------------------------------------

GateOutcome PermissionGate::decide(const std::optional<std::string>& call_id, std::string_view tool,
                                   const json& arguments, const runtime::CancellationToken* cancel) {
  if (cancel) {
    std::lock_guard lock(turn_cancel_mutex_);
    // The first token seen stays for the gate's life; escalate falls back to it when its caller
    // has none.
    if (!turn_cancel_) turn_cancel_ = *cancel;
  }
  const bool judged_turn = env_.judge != nullptr;
  const auto& facts = agent::permission::tool_facts(tool);
  const auto command = agent::permission::fact_text(arguments, facts.command);
  // Recorded before the decision, so the record exists before the shell tool can run the command.
  if (command && judged_turn) bash_calls_.record(*command, BashCall{call_id, arguments});
  GateOutcome outcome = decide_call(call_id, tool, arguments, cancel);
  // Comes after the decision, so a review of this call runs before its own input is pushed.
  // Refused calls are pushed as well.
  if (judged_turn) push_turn_input(tool, arguments);
  return outcome;
}

void PermissionGate::add_unhidden_secrets(agent::permission::GateContext& ctx) const {
  if (env_.sandbox_shows_workspace_secrets && ctx.sandboxed && ctx.workspace)
    ctx.unhidden_secrets = agent::sandbox::unhideable_secrets(*ctx.workspace);
}

// Carries out one verdict. It can run twice for one call: after a yes to the secrets files,
// after_secrets_allowed calls it again with those keys granted, and both passes take their own
// snapshots.
GateOutcome PermissionGate::decide_call(const std::optional<std::string>& call_id, std::string_view tool,
                                        const json& arguments, const runtime::CancellationToken* cancel,
                                        const std::vector<std::string>& allowed_keys) {
  const bool judged_turn = env_.judge != nullptr;
  const auto& facts = agent::permission::tool_facts(tool);
  const auto command = agent::permission::fact_text(arguments, facts.command);
  auto ctx = context();
  if (command) add_unhidden_secrets(ctx);
  auto grants = grants_snapshot();
  // These keys enter the local copy only, so they end with this call and never reach the session's
  // grants.
  for (const auto& key : allowed_keys) grants.insert(key);
  GateDecision decision = agent::permission::resolve_in(mode_, ctx, tool, arguments, grants);
  const auto secrets = agent::permission::unhidden_secrets(ctx, grants);
  // True when the question being raised is the one about the secrets files; a yes then settles
  // only that question and not the rest of the call.
  const bool secrets_asked = secrets && decision.warning() == secrets->warning;

  if (std::holds_alternative<GateDecision::Allow>(decision.reason)) {
    GateOutcome outcome = GateOutcome::allow(std::string(agent::permission::allow_source(mode_, ctx, tool, arguments)));
    if (command && judged_turn) {
      // Only a shell call in a turn with a judge can have an override; it replaces the whole
      // outcome, label included.
      if (auto replaced = take_allow_override(call_id, tool, arguments)) outcome = std::move(*replaced);
    }
    return outcome;
  }
  if (auto* deny = std::get_if<GateDecision::Deny>(&decision.reason))
    return GateOutcome::deny(std::move(deny->message), "policy");
  if (const auto* ask = std::get_if<GateDecision::Ask>(&decision.reason)) {
    if (!secrets_asked) return ask_prompt(tool, arguments, ask->subject, ask->warning, ctx, cancel);
    // This question is about the files alone, so no escape plan is passed; the second pass through
    // decide_call works out whatever else the command needs.
    GateOutcome answer = prompt(tool, arguments, ask->subject, ask->warning, std::nullopt, cancel);
    return after_secrets_allowed(call_id, tool, arguments, cancel, *secrets, std::move(answer), true);
  }
  const auto& request = std::get<GateDecision::Judge>(decision.reason).request;
  std::optional<GateOutcome> reviewed;
  if (judged_turn) reviewed = judged(call_id, tool, arguments, request, cancel);
  // Who answered decides how long a yes to the secrets files lasts: the user's holds for the
  // session, the judge's for this call.
  const bool by_user = !reviewed;
  GateOutcome answer =
      reviewed ? std::move(*reviewed) : prompt(tool, arguments, request.subject, request.warning, std::nullopt, cancel);
  if (!secrets_asked) return answer;
  return after_secrets_allowed(call_id, tool, arguments, cancel, *secrets, std::move(answer), by_user);
}

GateOutcome PermissionGate::after_secrets_allowed(const std::optional<std::string>& call_id, std::string_view tool,
                                                  const json& arguments, const runtime::CancellationToken* cancel,
                                                  const agent::permission::UnhiddenSecrets& secrets, GateOutcome answer,
                                                  bool for_session) {
  if (!answer.allowed) {
    // Only the user's own no gets the refusal text about the files; a time-out or a cancellation
    // keeps its own message. The comparison depends on the exact label the prompt returns.
    if (answer.label == "user: deny") answer.message = secrets.refusal();
    return answer;
  }
  std::vector<std::string> keys = secrets.keys();
  if (for_session) {
    // Either yes covers the session: the question is about the files, not this one command.
    if (!session_grants_) return answer;
    {
      // The inner block releases the lock before decide_call runs, because grants_snapshot takes
      // the same lock again.
      auto map = session_grants_->lock();
      auto& grants = (*map)[conversation_id_];
      if (!grants) grants = std::make_shared<agent::permission::SessionGrants>();
      for (const auto& key : keys) grants->insert(key);
    }
    // The session map now holds the keys and the next snapshot picks them up. After the judge's
    // yes they stay in the vector and are passed along for this call only.
    keys.clear();
  }
  LD_LOG_INFO("🛡️ [permission] {} allowed commands to read {} unhidden secrets file(s) of the workspace",
              for_session ? "The user" : "The judge", secrets.files.size());
  GateOutcome rest = decide_call(call_id, tool, arguments, cancel, keys);
  // Both reasons are kept, for example "user: allow for this session; user: allow network this
  // session".
  if (rest.allowed) rest.label = answer.label + "; " + rest.label;
  return rest;
}

GateOutcome PermissionGate::ask_prompt(std::string_view tool, const json& arguments, const std::string& subject,
                                       const std::optional<agent::permission::ForcedWarning>& warning,
                                       const agent::permission::GateContext& ctx,
                                       const runtime::CancellationToken* cancel) {
  const bool sandboxed_shell = !agent::permission::tool_facts(tool).command.empty() && ctx.sandboxed;
  // A sandboxed command that needs the network gets the network card instead of the approval
  // prompt. Nothing has run yet, so no retry outside the sandbox is offered.
  if (sandboxed_shell && warning && warning->kind == ForcedPromptKind::Network) {
    const auto plan = agent::judgment::escape_delta(arguments, ctx, std::nullopt);
    const agent::EscalationRequest request{subject, warning->detail, agent::EscalationKind::Network};
    // Any outcome other than AllowNetwork ends in the refusal below.
    if (escalation_card(request, plan, RetryOption::NotOffered, cancel) == agent::EscalationOutcome::AllowNetwork) {
      // The flag is shared with the shell session, so context() reports an open network to later
      // calls too, while the plan is authorized for this command.
      if (env_.network) env_.network->store(true);
      authorize_escape(arguments, plan);
      return GateOutcome::allow("user: allow network this session");
    }
    return GateOutcome::deny(
        "User did not allow network access for this command. Do not retry it; ask the user how to proceed.",
        "network card not allowed");
  }
  std::optional<agent::judgment::EscapePlan> plan;
  if (sandboxed_shell) {
    const auto command = string_field(arguments, "command");
    auto computed = agent::judgment::escape_delta(arguments, ctx,
                                                  command ? agent::permission::detect_egress(*command) : std::nullopt);
    // A plan that asks for nothing is no escape: the prompt offers its grants as for any call.
    if (!escape_payload(computed).is_null()) plan = std::move(computed);
  }
  // The plan is empty for other tools and for an unsandboxed shell.
  return prompt(tool, arguments, subject, warning, plan, cancel);
}

agent::EscalationOutcome PermissionGate::escalate(const agent::EscalationRequest& request,
                                                  const runtime::CancellationToken* cancel) {
  // With a judge the block is reported first; the user sees the card only when it was not
  // recorded.
  if (env_.judge) {
    if (auto reported = report_jail_denial(request)) return *reported;
  }
  std::optional<runtime::CancellationToken> turn;
  if (!cancel) {
    // Copies the token under the lock so that the wait for the user does not hold the mutex; the
    // local copy lives until the card returns.
    std::lock_guard lock(turn_cancel_mutex_);
    turn = turn_cancel_;
  }
  // The sandbox has already blocked the command, so running it again is offered here. With neither
  // token, the wait ends by an answer, the time-out or the conversation's cancellation.
  return escalation_card(request, std::nullopt, RetryOption::Offered, cancel ? cancel : turn ? &*turn : nullptr);
}

agent::EscalationOutcome GateEscalator::escalate(const agent::EscalationRequest& request) {
  return gate_->escalate(request);
}

// ---- log texts --------------------------------------------------------------------------------

std::optional<std::string> bash_workdir(const json& arguments) { return string_field(arguments, "workdir"); }

// URLs and commands can carry tokens, so they are replaced whole and not shortened. Other subjects
// are collapsed first and counted afterwards: 201 characters become the first 200 plus "… (+1
// chars)".
std::string log_subject(std::string_view tool, const json& arguments) {
  const auto& facts = agent::permission::tool_facts(tool);
  if (!facts.fetches.empty()) return "[URL redacted]";
  if (!facts.command.empty()) return "[command redacted]";
  std::string subject = collapse_whitespace(agent::permission::subject_for(tool, arguments));
  const auto [chars, cut] = count_chars(subject, kLogSubjectChars);
  if (chars <= kLogSubjectChars) return subject;
  return fmt::format("{}… (+{} chars)", subject.substr(0, cut), chars - kLogSubjectChars);
}

std::string decision_line(std::string_view tool, const json& arguments, const GateOutcome& outcome) {
  // Only the outcome's label is logged; the message meant for the model is left out.
  return fmt::format("🛡️ [permission] {} {} -> {} ({})", tool, log_subject(tool, arguments),
                     outcome.allowed ? "allowed" : "denied", outcome.label);
}

}  // namespace lumadrift::app
