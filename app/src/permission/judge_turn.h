#pragma once
// The automatic reviewer of one chat turn in Auto mode: the judge model (the configured one, else the
// conversation's own), whether it can judge (the eligibility store's cached answer; an unknown judge
// is probed in the background while the turn asks the user), and, when it can, the turn's judge session with the
// posture, the conversation's history, the decision log and the turn's cancellation.
//
// Blocking (store reads); run it on the turn's task. It never waits for the network.

#include <memory>
#include <string>
#include <vector>

#include "agent-core/src/judgment/session.h"
#include "agent-core/src/permission/types.h"
#include "app/src/db/database.h"
#include "app/src/permission/auto_review.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::app {

struct JudgeTurnInput {
  ProviderJudge own;  // the conversation's model as the turn received it
  std::string conversation_id;
  std::string user_message_id;
  std::string user_text;
  agent::permission::GateContext context;  // the turn's gate context (sandboxed, workspace, ...)
  runtime::CancellationToken cancel;
};

struct JudgeTurn {
  bool judged = false;   // false: the turn runs in Ask mode
  bool pending = false;  // the judge's capability check was still running
  std::string judge_label;
  std::shared_ptr<agent::judgment::JudgeSession> session;  // set when judged
};

JudgeTurn prepare_judge_turn(const Database& db, const JudgeTurnInput& input);

// The turn's MCP server names as the session's posture lists them: sorted, without duplicates.
std::vector<std::string> posture_server_names(std::vector<std::string> names);

}  // namespace lumadrift::app
