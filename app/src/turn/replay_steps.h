#pragma once
// The stored steps a replayed history needs (tool calls, thinking steps, content blocks), read for
// a whole branch in a few batched queries instead of two or three per reply: a 2,000-message branch
// would otherwise cost thousands of round trips through the pool. Live rows only, each message's
// steps ordered by display order, then creation time, as the per-message store reads order them.

#include <string>
#include <unordered_map>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/models/process_step.h"

namespace lumadrift::app::chat {

struct ReplaySteps {
  std::vector<models::ToolCall> tool_calls;
  std::vector<models::ThinkingStep> thinking;
  std::vector<models::ContentBlock> content_blocks;  // read only for messages with tool calls
};

// By message id; messages without steps have no entry. Throws the store's error.
std::unordered_map<std::string, ReplaySteps> read_replay_steps(const Database& db,
                                                               const std::vector<std::string>& message_ids);

}  // namespace lumadrift::app::chat
