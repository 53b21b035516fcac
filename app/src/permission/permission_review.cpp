// The automatic reviewer's part of the gate's decision: armed run-anyway overrides, the review of a
// call the decision hands to the judge (reusing a review started with the model turn when its
// inputs still hold), the decision record and marker, and the sandbox block reported instead of
// asked in Auto mode.

#include <algorithm>

#include <fmt/format.h>

#include "agent-core/src/judgment/session.h"
#include "agent-core/src/permission/evidence.h"
#include "agent-core/src/permission/session_grants.h"
#include "agent-core/src/permission/tool_facts.h"
#include "app/src/permission/auto_review.h"
#include "app/src/permission/permission_gate.h"
#include "platform/log/logger.h"

namespace lumadrift::app {
namespace {

namespace judgment = agent::judgment;
using agent::permission::string_field;
using nlohmann::json;

// The verdict is borrowed, so the review it points into must outlive the emit_marker call. A
// default Marker stands for a decision made without a review.
struct Marker {
  std::optional<std::string> decision_id;
  const judgment::Verdict* verdict = nullptr;
  std::optional<int64_t> duration_ms;
  bool suggest_mode_switch = false;
};

// Values that are absent are sent as JSON null instead of being left out, so the payload has the
// same keys for each kind of decision.
void emit_marker(const PermissionGate& gate, const std::optional<std::string>& call_id, std::string_view tool,
                 const json& arguments, std::string_view kind, const Marker& m) {
  auto text_or_null = [](const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); };
  json payload = {
      {"conversation_id", gate.conversation_id()},
      {"tool_call_id", text_or_null(call_id)},
      {"decision_id", text_or_null(m.decision_id)},
      {"kind", kind},
      {"tool_name", tool},
      {"subject", agent::permission::subject_for(tool, arguments)},
      {"risk_level", m.verdict ? json(judgment::risk_level_name(m.verdict->risk_level)) : json(nullptr)},
      {"user_authorization",
       m.verdict ? json(judgment::authorization_name(m.verdict->user_authorization)) : json(nullptr)},
      {"rationale", m.verdict ? json(m.verdict->rationale) : json(nullptr)},
      {"duration_ms", m.duration_ms ? json(*m.duration_ms) : json(nullptr)},
      {"suggest_mode_switch", m.suggest_mode_switch},
  };
  if (gate.emitter()) gate.emitter()("auto-review-decided", payload);
}

// Rounds toward zero: 1,999,999 ns gives 1 ms.
int64_t millis(std::chrono::nanoseconds d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// A latency of 2,340 ms with one attempt reads "2.3s, 1 attempt(s), " followed by the model.
std::string summary(const judgment::Review& review) {
  return fmt::format("{:.1f}s, {} attempt(s), {}", std::chrono::duration<double>(review.latency).count(),
                     review.attempts, review.model);
}

}  // namespace

// Needs no judge, unlike judged. An empty result means that no override was armed for this
// conversation, tool and arguments, and that nothing has been authorized or announced.
std::optional<GateOutcome> PermissionGate::take_allow_override(const std::optional<std::string>& call_id,
                                                               std::string_view tool, const json& arguments) {
  auto action = auto_review::take_override(conversation_id_, std::string(tool), arguments);
  if (!action) return std::nullopt;
  auto command = string_field(arguments, "command");
  // Only a call with a command has something to authorize. The delta is stored under the command
  // and its working directory, and it has to be there before the allow is returned.
  if (action->unsandboxed && command)
    env_.deltas->authorize(*command, bash_workdir(arguments), agent::ExecutionDelta{{}, false, true});
  emit_marker(*this, call_id, tool, arguments, "override", {});
  return GateOutcome::allow(action->unsandboxed ? "run anyway, once outside the sandbox" : "run anyway");
}

// Settles a call in a fixed order: an armed override first, then a review started early, then a
// fresh one. The result of the review is recorded before the outcome is turned into a marker and
// an answer. Without a judge the result is empty and nothing has been done.
std::optional<GateOutcome> PermissionGate::judged(const std::optional<std::string>& call_id, std::string_view tool,
                                                  const json& arguments,
                                                  const agent::permission::JudgmentRequest& request,
                                                  const runtime::CancellationToken*) {
  const auto session = env_.judge;
  if (!session) return std::nullopt;
  const std::string tool_name(tool);
  const auto command = string_field(arguments, "command");
  const auto ctx = context();

  // Looked up before any review, so a call the user chose to run anyway does not wait for the
  // judge.
  if (auto action = auto_review::take_override(conversation_id_, tool_name, arguments)) {
    if (command) {
      // An override for a sandbox block gets the delta that leaves the sandbox; another one gets
      // what the evidence calls for. When that is nothing, no authorization is stored and the call
      // runs within its usual limits.
      std::optional<agent::ExecutionDelta> delta =
          action->unsandboxed ? std::optional<agent::ExecutionDelta>(agent::ExecutionDelta{{}, false, true})
                              : judgment::execution_delta(request.evidence, arguments, ctx);
      if (delta) env_.deltas->authorize(*command, bash_workdir(arguments), *delta);
    }
    // The result is dropped on purpose: the call is already settled, so a review started early for
    // it is of no further use.
    session->take_prefetched(tool_name, arguments, std::nullopt);
    emit_marker(*this, call_id, tool, arguments, "override", {});
    return GateOutcome::allow("run anyway");
  }

  const std::string label = fmt::format("{} {}", tool, log_subject(tool, arguments));
  // Taken once, so the early review is compared with the same inputs a fresh review would be
  // given.
  const auto inputs = session->current_inputs(request);
  std::optional<judgment::Review> review;
  if (auto pending = session->take_prefetched(tool_name, arguments, inputs)) {
    try {
      // Waits for the early review if it is still running. An exception from it is not a verdict;
      // it only clears the result, and the fresh review below takes its place.
      review = pending->task.join();
      LD_LOG_DEBUG("🛡️ [auto_review] Using the review started with the model turn for {}", label);
    } catch (const std::exception&) {
      review.reset();
    }
  }
  if (!review) review = session->run_review(inputs, label, approval_timeout_);
  session->keep_budget(review->max_tokens);

  std::optional<std::string> jail_text;
  // Only an allowed call gets its delta authorized; a blocked or failed one leaves the sandbox as
  // it was. The description is kept so the decision record can say what was opened.
  if (review->outcome.kind == judgment::ReviewOutcome::Kind::Allowed) {
    if (auto delta = judgment::execution_delta(request.evidence, arguments, ctx); delta && command) {
      jail_text = delta->describe();
      env_.deltas->authorize(*command, bash_workdir(arguments), *delta);
    }
  }
  auto record = judgment::DecisionRecord::from_review(conversation_id_, call_id, request, *review, jail_text);
  // The id is copied out before the record is moved away, because the marker and the remembered
  // denial both need it.
  const std::string decision_id = record.id;
  session->record(std::move(record));
  // Runs for each review that gets this far, allowed ones included, so the counters see the whole
  // sequence. Its result is used only by the Blocked and Failed cases.
  const bool suggest = auto_review::denial_counters().record(conversation_id_, review->outcome);
  // The verdict pointer refers to the local review, which is fine because the markers are sent
  // before this method returns.
  const Marker marker{decision_id, review->outcome.verdict ? &*review->outcome.verdict : nullptr,
                      millis(review->latency), false};

  switch (review->outcome.kind) {
    case judgment::ReviewOutcome::Kind::Allowed: {
      // An Allowed or Blocked outcome must carry a verdict, since both cases read it without a
      // test.
      const auto& v = *review->outcome.verdict;
      emit_marker(*this, call_id, tool, arguments, "allowed", marker);
      return GateOutcome::allow(fmt::format("auto-review: {} risk, {} authorization; {}",
                                            judgment::risk_level_name(v.risk_level),
                                            judgment::authorization_name(v.user_authorization), summary(*review)));
    }
    case judgment::ReviewOutcome::Kind::Blocked: {
      const auto& v = *review->outcome.verdict;
      // Keeps the exact arguments under the id the marker also carries, so the two can be matched
      // later. The last field is false for a refusal by the reviewer; report_jail_denial passes
      // true for a block by the sandbox.
      auto_review::remember_denial(decision_id, {conversation_id_, tool_name,
                                                 agent::permission::subject_for(tool, arguments), arguments, false});
      auto m = marker;
      m.suggest_mode_switch = suggest;
      emit_marker(*this, call_id, tool, arguments, "denied", m);
      // The first text is what the model is told; the second, with risk and timing, describes the
      // decision.
      return GateOutcome::deny(*review->outcome.model_reason(),
                               fmt::format("auto-review: {} risk, {} authorization; {}",
                                           judgment::risk_level_name(v.risk_level),
                                           judgment::authorization_name(v.user_authorization), summary(*review)));
    }
    case judgment::ReviewOutcome::Kind::Failed: {
      // A failed review refuses the call instead of letting it through. It is still remembered as
      // a denial, as a blocked one is.
      LD_LOG_WARN("🛡️ [auto_review] Review failed for {}: {} ({})", label,
                  judgment::failure_kind_name(review->outcome.failure->kind), summary(*review));
      auto_review::remember_denial(decision_id, {conversation_id_, tool_name,
                                                 agent::permission::subject_for(tool, arguments), arguments, false});
      auto m = marker;
      // Without a verdict the marker sends null for risk, authorization and rationale.
      m.verdict = nullptr;
      m.suggest_mode_switch = suggest;
      emit_marker(*this, call_id, tool, arguments, "failed", m);
      return GateOutcome::deny(*review->outcome.model_reason(),
                               fmt::format("auto-review failed; {}", summary(*review)));
    }
    case judgment::ReviewOutcome::Kind::Cancelled:
      // Nothing is remembered and no marker is sent here, though the decision record and the
      // counter above have already taken in the outcome.
      return GateOutcome::deny("Auto-review was cancelled", "auto-review cancelled");
  }
  return std::nullopt;
}

void PermissionGate::push_turn_input(std::string_view tool, const json& arguments) {
  if (env_.judge) env_.judge->push_turn_input(std::string(tool), arguments);
}

// With a judge the result is Reported and no card is shown; without one it is empty and nothing
// has been recorded.
std::optional<agent::EscalationOutcome> PermissionGate::report_jail_denial(const agent::EscalationRequest& request) {
  const auto session = env_.judge;
  if (!session) return std::nullopt;
  std::optional<std::string> call_id;
  json arguments = {{"command", request.command}};
  // The call noted for this command supplies its id and full arguments. If none is found, the id
  // stays empty and the arguments hold just the command.
  if (auto call = bash_calls_.find(request.command)) {
    call_id = call->tool_call_id;
    arguments = call->arguments;
  }
  auto record = judgment::DecisionRecord::jail_denied(conversation_id_, call_id, request.command, request.target,
                                                      session->judge()->label());
  const std::string decision_id = record.id;
  session->record(std::move(record));
  // Indexed by the numeric value of EscalationKind, so the names must follow the order in which
  // its kinds are declared and grow along with it.
  static constexpr std::string_view kinds[] = {"Filesystem", "Network", "Credentials"};
  LD_LOG_INFO("🛡️ [permission] bash [command redacted] -> sandbox blocked {}, reported (run anyway available)",
              kinds[static_cast<size_t>(request.kind)]);
  auto_review::remember_denial(decision_id, {conversation_id_, "bash",
                                             agent::permission::subject_for("bash", arguments), arguments, true});
  // No review ran, so the marker has neither a verdict nor a duration.
  emit_marker(*this, call_id, "bash", arguments, "jail_denied", {decision_id, nullptr, std::nullopt, false});
  return agent::EscalationOutcome::Reported;
}

// Resolves each call ahead of time only to find those that need the judge; nothing is allowed or
// denied here. A review started here is picked up by judged if its inputs still match.
void PermissionGate::prefetch_reviews(const std::vector<std::pair<std::string, json>>& calls) {
  const auto session = env_.judge;
  if (!session) return;
  auto ctx = context();
  // One look for the batch, when it holds a shell call (the only ones that read it).
  if (std::any_of(calls.begin(), calls.end(),
                  [](const auto& call) { return !agent::permission::tool_facts(call.first).command.empty(); }))
    add_unhidden_secrets(ctx);
  // One snapshot serves the whole batch, so all its calls are resolved against the same grants.
  const auto grants = grants_snapshot();
  std::vector<judgment::JudgeSession::PrefetchCall> batch;
  std::vector<judgment::TranscriptEntry> earlier;
  for (const auto& [tool, arguments] : calls) {
    auto decision = agent::permission::resolve_in(mode_, ctx, tool, arguments, grants);
    if (const auto* request = decision.request())
      batch.push_back({tool, arguments, session->current_inputs(*request, earlier)});
    // Added after the call's own inputs are built, so a call sees those before it but not itself.
    // In a turn of three calls the third is reviewed with the first two as context, even if
    // neither of them needed a review.
    earlier.push_back(judgment::TranscriptEntry::tool_input(tool, arguments));
  }
  // Counted before the move, after which the batch can no longer be relied on for its size.
  const size_t started = batch.size();
  session->prefetch(std::move(batch));
  if (started > 0) LD_LOG_DEBUG("🛡️ [auto_review] Started {} review(s) with the model turn", started);
}

}  // namespace lumadrift::app
