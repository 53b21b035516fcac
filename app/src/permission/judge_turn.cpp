/*
 * Prepares a turn's reviewer in steps that can each end early: choose the judge, look up its
 * cached eligibility, then build the session. The label is set before the first exit, so callers
 * get it in every case, and the history is read only for an eligible judge.
 */
#include "app/src/permission/judge_turn.h"

#include <algorithm>

#include "agent-core/src/bash_security/write_targets.h"
#include "agent-core/src/permission/evidence.h"

namespace lumadrift::app {
namespace judgment = agent::judgment;

JudgeTurn prepare_judge_turn(const Database& db, const JudgeTurnInput& in) {
  JudgeTurn out;
  auto judge = std::make_shared<ProviderJudge>(auto_review::resolve_classifier_model(db, in.own));
  out.judge_label = judge->label();
  // Until the judge's capability is known the turn runs as with an ineligible judge; the check goes
  // on beside it and the next turn finds its answer.
  auto known = auto_review::known_eligibility(judge);
  if (!known) {
    out.pending = true;
    return out;
  }
  auto eligibility = std::move(*known);
  // Here judged and pending are both false, which tells a settled refusal from a check still
  // running.
  if (!eligibility.eligible) return out;
  out.judged = true;

  judgment::Posture posture;
  posture.os = "linux";
  if (in.context.workspace) {
    auto text = agent::bash_security::utf8_text(*in.context.workspace);
    posture.workspace = text ? *text : in.context.workspace->string();
  }
  if (in.context.sandboxed) posture.jail = judgment::JailProfile::for_context(in.context);

  auto history = load_transcript_history(db, in.conversation_id, in.user_message_id, in.user_text);
  out.session = judgment::JudgeSession::create(judge, eligibility.settings, std::move(posture), std::move(history),
                                               auto_review::decision_log(), in.cancel);
  // The session raises budgets under the key the eligibility store uses for this judge.
  out.session->set_budget_key(judge->eligibility_key());
  out.session->set_budget_raiser(
      [](const std::string& key, uint32_t tokens) { auto_review::raise_budget(key, tokens); });
  return out;
}

std::vector<std::string> posture_server_names(std::vector<std::string> names) {
  // unique drops only neighbouring repeats, so sorting comes first: b, a, b becomes a, b, b and
  // then a, b.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace lumadrift::app
