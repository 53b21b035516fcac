#pragma once
// Process steps of a reply: five kinds (thinking step, search decision, tool call, code execution,
// content block), one table each, every row owned by a message and placed among all steps of its
// message by `display_order`. The store operations (namespace db) live in steps.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/models/message.h"
#include "app/src/models/process_step.h"
#include "platform/sqlite/forward.h"

namespace lumadrift::app {

// The live steps of a message of every kind, merged by display order, then creation time, then kind
// (thinking, search decision, tool call, code execution, content block).
std::vector<models::ProcessStep> message_steps(sqlite::Connection& db, std::string_view message_id);

// Inserts on a connection the caller holds (so that many rows can share one transaction) and
// returns the new row's id without reading the row back.
std::string insert_thinking_step(sqlite::Connection& db, std::string_view message_id, std::string_view content,
                                 const std::optional<std::string>& source, std::optional<int32_t> display_order);
std::string insert_tool_call(sqlite::Connection& db, const models::CreateToolCallRequest& req);
// `wanted` when no tool-call row (deleted ones included) has that id, else a fresh id: providers
// that number their calls afresh every turn ("call_0") would otherwise collide with earlier turns.
std::string unused_tool_call_id(sqlite::Connection& db, std::string_view wanted);
std::string insert_content_block(sqlite::Connection& db, const models::CreateContentBlockRequest& req);

}  // namespace lumadrift::app

namespace lumadrift::app::db {

models::ThinkingStep create_thinking_step(const Database& db, std::string_view message_id, std::string_view content,
                                          const std::optional<std::string>& source,
                                          std::optional<int32_t> display_order);
models::SearchDecision create_search_decision(const Database& db, const models::CreateSearchDecisionRequest& req);
models::ToolCall create_tool_call(const Database& db, const models::CreateToolCallRequest& req);
models::ContentBlock create_content_block(const Database& db, const models::CreateContentBlockRequest& req);
models::ThinkingStep get_thinking_step(const Database& db, std::string_view id);
models::SearchDecision get_search_decision(const Database& db, std::string_view id);
models::ToolCall get_tool_call(const Database& db, std::string_view id);
models::ContentBlock get_content_block(const Database& db, std::string_view id);
std::vector<models::ThinkingStep> get_thinking_steps_by_message(const Database& db, std::string_view message_id);
std::vector<models::SearchDecision> get_search_decisions_by_message(const Database& db, std::string_view message_id);
std::vector<models::ToolCall> get_tool_calls_by_message(const Database& db, std::string_view message_id);
// The live tool calls of every message of `message_ids`, read in one statement, by message id,
// each message's in display order, then creation time; messages without calls have no entry.
// A whole branch's calls cost one read instead of a pool round trip per reply.
std::unordered_map<std::string, std::vector<models::ToolCall>> get_tool_calls_by_messages(
    const Database& db, const std::vector<std::string>& message_ids);
// The same for the replies among `messages` (see `models::is_reply`).
std::unordered_map<std::string, std::vector<models::ToolCall>> get_tool_calls_of_replies(
    const Database& db, const std::vector<models::Message>& messages);
std::vector<models::CodeExecution> get_code_executions_by_message(const Database& db, std::string_view message_id);
std::vector<models::ContentBlock> get_content_blocks_by_message(const Database& db, std::string_view message_id);

// Every kind merged by display order, then creation time, then kind.
std::vector<models::ProcessStep> get_message_steps(const Database& db, std::string_view message_id);

}  // namespace lumadrift::app::db
