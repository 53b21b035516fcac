/*
 * Loads the stored steps of many messages with at most three queries and groups them by message id
 * in one map. The reads share one pooled connection. Tool calls are read before content blocks,
 * because the block query is limited to messages that turned out to have a call. The queries sort
 * by message and then by step order, so appending rows as they arrive leaves each list in order.
 */
#include "app/src/turn/replay_steps.h"

#include <functional>

#include "platform/sqlite/connection.h"
#include "platform/sqlite/statement.h"
#include "platform/sqlite/text_list.h"

namespace lumadrift::app::chat {
namespace {

// The rows of `select` for the messages `ids`, bound as one list (?1) to a cached statement.
void for_each_row(sqlite::Connection& conn, const std::vector<std::string>& ids, std::string_view select,
                  const std::function<void(const sqlite::Statement&)>& row) {
  // read_replay_steps relies on this when no message has tool calls: the content-block query is
  // then not run at all.
  if (ids.empty()) return;
  // The ids travel as one parameter that the SQL unpacks with json_each, so the statement text
  // stays the same for any number of ids.
  auto st = conn.query(select, sqlite::text_list(ids));
  while (st.step()) row(st);
}

// Thinking steps and content blocks are stored alike (the message, the text, its place and time):
// the rows of `select` for `ids` go into the `into` list of each message's steps.
template <typename Step>
void read_text_steps(sqlite::Connection& conn, const std::vector<std::string>& ids, std::string_view select,
                     std::vector<Step> ReplaySteps::*into, std::unordered_map<std::string, ReplaySteps>& out) {
  // Columns are read by position, so a `select` passed here must return message_id, content,
  // display_order and created_at in that order.
  for_each_row(conn, ids, select, [&](const sqlite::Statement& st) {
    Step step;
    step.message_id = st.get<std::string>(0);
    step.content = st.get<std::string>(1);
    // A NULL order becomes 0; SQLite sorts NULL before numbers, so such a row still leads its
    // message's list.
    step.display_order = static_cast<int32_t>(st.get<std::optional<int64_t>>(2).value_or(0));
    step.created_at = st.get<std::string>(3);
    (out[step.message_id].*into).push_back(std::move(step));
  });
}

}  // namespace

std::unordered_map<std::string, ReplaySteps> read_replay_steps(const Database& db,
                                                               const std::vector<std::string>& message_ids) {
  std::unordered_map<std::string, ReplaySteps> out;
  // Leaves before a connection is taken from the pool.
  if (message_ids.empty()) return out;
  auto conn = db.main().acquire();

  for_each_row(*conn, message_ids,
               "SELECT id, call_id, message_id, tool_name, tool_input, tool_output, display_order, created_at "
               "FROM tool_calls WHERE deleted_at IS NULL AND message_id IN (SELECT value FROM json_each(?1)) "
               "ORDER BY message_id, display_order, created_at",
               [&](const sqlite::Statement& st) {
                 models::ToolCall call;
                 call.id = st.get<std::string>(0);
                 call.call_id = st.get<std::optional<std::string>>(1);
                 call.message_id = st.get<std::string>(2);
                 call.tool_name = st.get<std::string>(3);
                 call.tool_input = st.get<std::optional<std::string>>(4);
                 call.tool_output = st.get<std::optional<std::string>>(5);
                 call.display_order = static_cast<int32_t>(st.get<std::optional<int64_t>>(6).value_or(0));
                 call.created_at = st.get<std::string>(7);
                 // The first step of a message creates its map entry here; the key is copied
                 // before push_back moves the call away.
                 out[call.message_id].tool_calls.push_back(std::move(call));
               });
  read_text_steps(*conn, message_ids,
                  "SELECT message_id, content, display_order, created_at FROM thinking_steps "
                  "WHERE deleted_at IS NULL AND message_id IN (SELECT value FROM json_each(?1)) "
                  "ORDER BY message_id, display_order, created_at",
                  &ReplaySteps::thinking, out);

  // The map's iteration order is unspecified, which does no harm: rows are filed by their message
  // id, not by their place in this list.
  std::vector<std::string> with_calls;
  for (const auto& [id, steps] : out)
    if (!steps.tool_calls.empty()) with_calls.push_back(id);
  read_text_steps(*conn, with_calls,
                  "SELECT message_id, content, display_order, created_at FROM content_blocks "
                  "WHERE deleted_at IS NULL AND message_id IN (SELECT value FROM json_each(?1)) "
                  "ORDER BY message_id, display_order, created_at",
                  &ReplaySteps::content_blocks, out);
  return out;
}

}  // namespace lumadrift::app::chat
