#pragma once
// A judge model for the engine's own tests: each call takes the next scripted step (a reply, an
// error, a stall until cancelled or a delay) and records the call it got.

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "agent-core/src/judgment/engine.h"

namespace lumadrift::agent::judgment::testing {

struct Stall {};  // blocks until the call's token is cancelled, then reports Cancelled

class ScriptedJudge : public JudgeModel {
 public:
  using Step = std::variant<std::string, JudgeError, Stall>;

  explicit ScriptedJudge(std::vector<Step> steps, std::chrono::milliseconds delay = std::chrono::milliseconds(0))
      : steps_(steps.begin(), steps.end()), delay_(delay) {}

  std::string label() const override { return "fake/judge"; }
  JudgeReply complete(JudgeCall call) override;

  std::vector<JudgeCall> calls() const;
  int max_in_flight() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Step> steps_;
  std::chrono::milliseconds delay_;
  std::vector<JudgeCall> calls_;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
};

}  // namespace lumadrift::agent::judgment::testing
