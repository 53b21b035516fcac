#pragma once
// The background turn: prepares one chat turn's inputs (tool-dependent flags, attachments, fetched
// pages, the message list, the sampling parameters) and hands them to the agent stage. Preparation
// never ends a turn: each failure is logged and the turn goes on with less input. A stop during
// preparation is noticed between the steps and ends the turn at once.

#include <string>
#include <vector>

#include "app/src/turn/chat_turn_request.h"

namespace lumadrift::app {

// Starts the turn as a detached task; returns at once and cannot fail.
void spawn_background_task(ChatTurnRequest request);

// The body of that task. Never throws: whatever escapes the agent stage ends the turn with one
// "chat-error", and the turn's generation entry is released on every way out.
void process_llm_request(ChatTurnRequest request);

// The turn's tool ids: none with tools disabled or for a model that cannot use tools; else the
// assistant's tools followed by the conversation's enabled MCP server ids.
std::vector<std::string> enabled_tool_ids(const AppState& state, const std::string& provider, const std::string& model,
                                          const std::optional<std::string>& assistant_id,
                                          const std::string& conversation_id, bool disable_tools);

}  // namespace lumadrift::app
