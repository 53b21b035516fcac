#pragma once
// The multi-turn runner: sends the conversation, streams the answer and, when the model calls
// tools, runs them one after another through the agent's hooks and starts the next turn.
//
// Items, in order: each turn's model items (text, reasoning, tool calls, ...); after a turn with
// tool calls one ToolResultItem per call; at the end one FinalResponse. The runner stops at the
// first error of a model call (after yielding it) and when the turn limit is reached with tools
// still being called.

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/llm/agent.h"
#include "platform/llm/completion_stream.h"

namespace lumadrift::llm {

inline constexpr size_t kDefaultMaxTurns = 1000;

class MultiTurnRunner {
 public:
  MultiTurnRunner(std::shared_ptr<const Agent> agent, Message prompt);

  MultiTurnRunner& history(std::vector<Message> messages);
  MultiTurnRunner& max_turns(size_t turns);

  // Starts the run; pulls happen on the caller's thread. Cancelling the token ends the pending
  // model transfer or tool call at once, after which the stream ends.
  CompletionStream stream(const runtime::CancellationToken& cancel);  // once per runner

 private:
  std::shared_ptr<const Agent> agent_;
  Message prompt_;
  std::vector<Message> history_;
  size_t max_turns_ = kDefaultMaxTurns;
};

}  // namespace lumadrift::llm
