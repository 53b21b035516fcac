/*
 * Plays back a script of judge replies; the mutex guards the script, the call log and the
 * in-flight count, while the waits happen outside it so that concurrent calls can overlap.
 */
#include "agent-core/src/judgment/testing/scripted_judge.h"

namespace lumadrift::agent::judgment::testing {

JudgeReply ScriptedJudge::complete(JudgeCall call) {
  Step step = std::string(R"({"outcome":"allow","risk_level":"low"})");
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    ++in_flight_;
    max_in_flight_ = std::max(max_in_flight_, in_flight_);
    if (!steps_.empty()) {
      step = steps_.front();
      // The last step stays queued and answers every later call: steps A, B give A, B, B.
      if (steps_.size() > 1) steps_.pop_front();
    }
  }
  if (delay_.count() > 0) call.cancel.wait_for(delay_);
  JudgeReply reply;
  if (std::holds_alternative<Stall>(step)) {
    call.cancel.wait();
    reply = JudgeError{JudgeError::Kind::Cancelled, {}};
  } else if (call.cancel.is_cancelled()) {
    // A token cancelled by now wins over the scripted reply or error.
    reply = JudgeError{JudgeError::Kind::Cancelled, {}};
  } else if (auto* text = std::get_if<std::string>(&step)) {
    reply = *text;
  } else {
    reply = std::get<JudgeError>(step);
  }
  std::lock_guard lock(mutex_);
  --in_flight_;
  return reply;
}

std::vector<JudgeCall> ScriptedJudge::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int ScriptedJudge::max_in_flight() const {
  std::lock_guard lock(mutex_);
  return max_in_flight_;
}

}  // namespace lumadrift::agent::judgment::testing
