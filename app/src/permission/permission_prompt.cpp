// The approval prompt and the sandbox escalation card: both register a pending approval, announce
// it with "permission-requested", and wait for the user's answer, the approval time-out, the
// conversation's cancellation or the turn's stop.

#include <algorithm>

#include <fmt/format.h>

#include "agent-core/src/permission/tool_facts.h"
#include "app/src/models/permission_request.h"
#include "app/src/permission/permission_gate.h"
#include "platform/log/logger.h"

namespace lumadrift::app {
namespace {

using agent::permission::GrantScope;
using nlohmann::json;

// No warning in gives no warning out, so the event's field stays unset when nothing forced the
// prompt. The detail text is passed on unchanged.
std::optional<models::PermissionWarning> warning_view(const std::optional<agent::permission::ForcedWarning>& warning) {
  if (!warning) return std::nullopt;
  return models::PermissionWarning{std::string(agent::permission::forced_prompt_name(warning->kind)), warning->detail};
}

// These strings go out as the warning kind of an escalation card, so whoever listens to the event
// depends on their exact spelling. The switch has no default, which lets the compiler point out a
// kind that was added without a case; the last return only serves values outside the enumeration.
std::string_view card_warning_kind(agent::EscalationKind kind) {
  switch (kind) {
    case agent::EscalationKind::Filesystem: return "sandbox";
    case agent::EscalationKind::Network: return "sandbox_network";
    case agent::EscalationKind::Credentials: return "sandbox_credentials";
  }
  return "sandbox";
}

std::vector<std::string> path_texts(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

// Builds what the card shows about a grant, and each kind reads only its own fields. The
// fingerprint of a server tool's scope is not part of the view; it matters only to the stored
// grant.
models::GrantScopeView scope_view(const GrantScope& scope) {
  switch (scope.kind) {
    case GrantScope::Kind::Bash: return models::BashGrantScope{scope.bases};
    case GrantScope::Kind::Tool: return models::ToolGrantScope{scope.tool};
    case GrantScope::Kind::ServerTool: return models::ServerToolGrantScope{scope.server, scope.tool};
    case GrantScope::Kind::Directory: return models::DirectoryGrantScope{scope.tool, scope.dir};
  }
  return models::ToolGrantScope{scope.tool};
}

// Nothing when the plan reaches nowhere beyond the sandbox.
std::optional<models::SandboxEscape> escape_view(const agent::judgment::EscapePlan& plan) {
  // A delta without paths counts the same as no delta. For example, a plan with an empty delta,
  // nothing unbounded and network set still gives a view: two empty lists and network true.
  const bool no_roots = !plan.delta || plan.delta->paths.empty();
  if (no_roots && plan.unbounded.empty() && !plan.network) return std::nullopt;
  return models::SandboxEscape{plan.delta ? path_texts(plan.delta->paths) : std::vector<std::string>{},
                               path_texts(plan.unbounded), plan.network};
}

// to_json gives text while the emitter takes a json value, so the event is parsed back before it
// is sent.
json request_payload(const models::PermissionRequestEvent& event) { return json::parse(models::to_json(event)); }

// How a wait for the user ended.
enum class WaitEnd { Answered, Closed, TimedOut };

}  // namespace

json scope_payload(const GrantScope& scope) { return json::parse(models::to_json(scope_view(scope))); }

// A plan that reaches nowhere beyond the sandbox becomes JSON null, not an empty object, so a
// reader can test for it directly.
json escape_payload(const agent::judgment::EscapePlan& plan) {
  const auto escape = escape_view(plan);
  return escape ? json::parse(models::to_json(*escape)) : json(nullptr);
}

// Does nothing when the gate was built without an emitter. The id is the one sent with
// "permission-requested", which lets a listener close the matching card.
void PermissionGate::emit_resolved(const std::string& request_id) const {
  if (emit_) emit_("permission-resolved", json{{"request_id", request_id}});
}

namespace {

// The end defaults to Closed, so a wait that ends in no known way is treated as a cancellation and
// refuses the call. The answer means something only when the end is Answered; otherwise it holds
// default values.
struct Waited {
  WaitEnd end = WaitEnd::Closed;
  ApprovalAnswer answer;
};

// Waits for the answer of `request_id`. A time-out or the turn's stop removes the entry itself;
// every end but an answer is announced with "permission-resolved".
Waited wait_for_answer(const PermissionGate& gate, ApprovalRegistry& approvals, const std::string& request_id,
                       runtime::OneshotReceiver<ApprovalAnswer>& receiver, std::chrono::milliseconds timeout,
                       const runtime::CancellationToken* cancel) {
  // Blocks the calling thread until one of the four statuses below is reached.
  auto result = receiver.recv(cancel, timeout);
  switch (result.status) {
    case runtime::RecvStatus::Value: return {WaitEnd::Answered, *result.value};
    case runtime::RecvStatus::TimedOut:
      // Answering with Deny serves only to take the entry out of the registry; nobody reads the
      // receiver after this point. It comes before the event, so a listener that hears
      // "permission-resolved" no longer finds the request pending.
      approvals.answer(request_id, false, ApprovalDecision::Deny);
      gate.emit_resolved(request_id);
      return {WaitEnd::TimedOut, {}};
    case runtime::RecvStatus::Cancelled:
      // The turn was stopped: the entry goes now rather than when the generation's clean-up runs.
      approvals.answer(request_id, false, ApprovalDecision::Deny);
      gate.emit_resolved(request_id);
      return {WaitEnd::Closed, {}};
    case runtime::RecvStatus::Closed: gate.emit_resolved(request_id); return {WaitEnd::Closed, {}};
  }
  return {};
}

}  // namespace

// Works out the grants to offer, registers the request, announces it and waits. Side effects such
// as stored grants, escape authorizations and remembered commands happen only after the answer is
// known to be an allow; a refusal, a time-out or a cancellation leaves them untouched.
GateOutcome PermissionGate::prompt(std::string_view tool, const json& arguments, const std::string& subject,
                                   const std::optional<agent::permission::ForcedWarning>& warning,
                                   const std::optional<agent::judgment::EscapePlan>& plan,
                                   const runtime::CancellationToken* cancel) {
  std::optional<GrantScope> session_scope;
  std::optional<GrantScope> remember_scope;
  // With a forced warning or an escape plan both scopes stay empty. The card then offers no grant,
  // and an AllowSession answer lets this one call through without storing anything.
  if (!warning && !plan) {
    session_scope = agent::permission::grant_scope(tool, arguments);
    if (remembered_) remember_scope = agent::permission::remember_scope(tool, arguments);
    // A server tool's grant holds for the description it was granted under.
    for (auto* scope : {&session_scope, &remember_scope}) {
      // Skips an empty scope, a scope of another kind, and a gate without hints. A server tool
      // missing from the hints keeps the fingerprint its scope came with.
      if (!*scope || (*scope)->kind != GrantScope::Kind::ServerTool || !env_.mcp_hints) continue;
      auto hints = env_.mcp_hints->read();
      if (auto it = hints->find(agent::permission::McpToolHints::key((*scope)->server, (*scope)->tool));
          it != hints->end())
        (*scope)->fingerprint = it->second.fingerprint;
    }
  }

  // Registering comes before the event, so an answer sent the moment the card appears already
  // finds its entry.
  auto [request_id, receiver] = approvals_->register_request(conversation_id_);
  // Without an emitter no card is announced, but the request stays registered and the wait below
  // still runs, so an answer given through the registry counts.
  if (emit_) {
    models::PermissionRequestEvent event;
    event.conversation_id = conversation_id_;
    event.request_id = request_id;
    event.tool_name = std::string(tool);
    event.subject = subject;
    event.tier = std::string(agent::permission::tier_name(agent::permission::tier_for_tool(tool)));
    event.warning = warning_view(warning);
    if (session_scope) event.grant = scope_view(*session_scope);
    if (remember_scope) event.remember = scope_view(*remember_scope);
    if (plan) event.escape = escape_view(*plan);
    // The user approves a server tool's call with these arguments, not just its name.
    if (tool == "mcp_tool_use") {
      // The key must be checked first, because operator[] on a const json requires it to exist.
      // Arguments of {"arguments": {"q": 1}} show {"q": 1}; without that key the card shows an
      // empty object.
      const json given =
          arguments.is_object() && arguments.contains("arguments") ? arguments["arguments"] : json::object();
      // The replace handler swaps invalid UTF-8 for a replacement character; the default handler
      // would throw and the card would never be sent.
      event.arguments = given.dump(2, ' ', false, json::error_handler_t::replace);
    }
    emit_("permission-requested", request_payload(event));
  }
  LD_LOG_INFO("🛡️ [permission] Prompting for {} {} (request {})", tool, log_subject(tool, arguments), request_id);

  const Waited waited = wait_for_answer(*this, *approvals_, request_id, receiver, approval_timeout_, cancel);
  if (waited.end == WaitEnd::TimedOut) {
    return GateOutcome::deny(
        "Approval request timed out (no user answer). Do not retry the same call; ask the user how to proceed.",
        "approval timed out");
  }
  if (waited.end == WaitEnd::Closed) return GateOutcome::deny("Approval request cancelled", "approval cancelled");

  const ApprovalDecision decision = waited.answer.decision;
  // Only these two answers allow the call. Decisions that belong to the escalation card, such as
  // RetryUnsandboxed, are refused here like a plain deny.
  if (decision != ApprovalDecision::AllowOnce && decision != ApprovalDecision::AllowSession) {
    return GateOutcome::deny("User denied this tool call", "user: deny");
  }
  std::string suffix;
  // The order of the conditions matters: remember_grant runs only when the user asked for it and a
  // scope was offered. If it returns false the call is still allowed, just without the suffix. It
  // applies to both allow answers.
  if (waited.answer.remember && remember_scope && remember_grant(std::string(tool), *remember_scope)) {
    suffix = ", remembered on this device";
  }
  // Must happen before the allow is returned, since the tool may run right after it.
  if (plan) authorize_escape(arguments, *plan);
  // Only a tool whose facts name a command field gets past this test. The command is noted so that
  // a later escalation_card can show that the user has already approved it.
  if (auto command = agent::permission::fact_text(arguments, agent::permission::tool_facts(tool).command)) {
    std::lock_guard lock(approved_mutex_);
    // Only the latest approvals can still meet a card; older ones are dropped.
    if (approved_commands_.size() >= 64) approved_commands_.erase(approved_commands_.begin());
    // With 64 entries held, the oldest is erased first and the list is back at 64. Approving the
    // same command twice leaves two entries, and each can serve one card.
    approved_commands_.push_back(std::move(*command));
  }
  if (decision == ApprovalDecision::AllowOnce) return GateOutcome::allow("user: allow once" + suffix);
  // Reached only for AllowSession, so an allow-once answer never leaves a session grant.
  if (session_scope) store_grant(*session_scope);
  return GateOutcome::allow("user: allow for this session" + suffix);
}

// Asks about a bash command the sandbox has blocked. Everything but an answer that fits the
// options on this card ends in Declined.
agent::EscalationOutcome PermissionGate::escalation_card(const agent::EscalationRequest& request,
                                                         const std::optional<agent::judgment::EscapePlan>& plan,
                                                         RetryOption retry, const runtime::CancellationToken* cancel) {
  const bool network_card = request.kind == agent::EscalationKind::Network;
  bool approved = false;
  // The mark is used up by the card that shows it: a command approved once is shown as approved on
  // its first card and not on a second. A card that offers no retry leaves the mark in place.
  if (retry == RetryOption::Offered) {
    std::lock_guard lock(approved_mutex_);
    auto it = std::find(approved_commands_.begin(), approved_commands_.end(), request.command);
    if (it != approved_commands_.end()) {
      approved = true;
      approved_commands_.erase(it);
    }
  }
  auto [request_id, receiver] = approvals_->register_request(conversation_id_);
  if (emit_) {
    models::PermissionRequestEvent event;
    event.conversation_id = conversation_id_;
    event.request_id = request_id;
    event.tool_name = "bash";
    event.subject = request.command;
    event.tier = "exec";
    event.warning = models::PermissionWarning{std::string(card_warning_kind(request.kind)), request.target};
    event.escalation = models::SandboxEscalationCard{retry == RetryOption::Offered, network_card, approved};
    if (plan) event.escape = escape_view(*plan);
    emit_("permission-requested", request_payload(event));
  }
  LD_LOG_INFO("🛡️ [permission] Sandbox escalation (request {})", request_id);

  const Waited waited = wait_for_answer(*this, *approvals_, request_id, receiver, approval_timeout_, cancel);
  // Starts from a refusal, so an answer that matches none of the branches below is declined.
  std::string_view label = "user: deny";
  agent::EscalationOutcome result = agent::EscalationOutcome::Declined;
  // The end is tested before the decision, because a wait without an answer carries only a default
  // one.
  if (waited.end == WaitEnd::Closed) {
    label = "card cancelled";
  } else if (waited.end == WaitEnd::TimedOut) {
    label = "card timed out";
  } else if (waited.answer.decision == ApprovalDecision::AllowNetworkSession && network_card) {
    // Taken only on a network card; the same answer to a filesystem or credentials card falls
    // through to Declined.
    label = "user: allow network this session";
    result = agent::EscalationOutcome::AllowNetwork;
  } else if (waited.answer.decision == ApprovalDecision::RetryUnsandboxed && retry == RetryOption::Offered) {
    // Likewise needs the retry to have been offered, so an answer cannot pick an option the card
    // did not show.
    label = "user: run once outside the sandbox";
    result = agent::EscalationOutcome::RunOnceOutside;
  }
  LD_LOG_INFO("🛡️ [permission] Sandbox escalation (request {}) -> {}", request_id, label);
  return result;
}

}  // namespace lumadrift::app
