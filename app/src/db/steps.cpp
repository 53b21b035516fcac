// Process steps of a reply: thinking steps, search decisions, tool calls, code executions and
// content blocks, each kind in a table of its own, and their merged list in display order.

#include "app/src/db/steps.h"

#include "app/src/db/database.h"
#include "app/src/db/display_order.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/text_list.h"

namespace lumadrift::app {

namespace {

// Each kind's full column list, in record order; every read selects exactly these.
#define LD_THINKING_COLUMNS "SELECT id, message_id, content, source, display_order, created_at FROM thinking_steps "
// These are macros rather than constants so that the compiler can join them with the WHERE clauses
// below as adjacent literals. The space at the end of each one keeps the table name apart from the
// WHERE that follows.
#define LD_DECISION_COLUMNS                                                                                     \
  "SELECT id, message_id, reasoning, search_needed, search_query, search_result_id, display_order, created_at " \
  "FROM search_decisions "
#define LD_TOOL_CALL_COLUMNS                                                                                        \
  "SELECT id, call_id, message_id, tool_name, tool_input, tool_output, status, error, duration_ms, display_order, " \
  "created_at, completed_at FROM tool_calls "
#define LD_CODE_COLUMNS                                                                                   \
  "SELECT id, message_id, language, code, output, exit_code, status, error, duration_ms, display_order, " \
  "created_at, completed_at FROM code_executions "
#define LD_BLOCK_COLUMNS "SELECT id, message_id, content, display_order, created_at FROM content_blocks "

// The `deleted_at IS NULL` test makes a tombstone look like a missing row. It also keeps blanked
// columns away from the readers below, which take several of them as non-optional values.
constexpr std::string_view kThinkingById = LD_THINKING_COLUMNS "WHERE thinking_steps.deleted_at IS NULL AND id = ?";
// `created_at` breaks ties between equal display orders. It is compared as text, so the order is
// chronological only while all rows use the same time format.
constexpr std::string_view kThinkingByMessage =
    LD_THINKING_COLUMNS "WHERE thinking_steps.deleted_at IS NULL AND message_id = ? ORDER BY display_order, created_at";
constexpr std::string_view kDecisionById = LD_DECISION_COLUMNS "WHERE search_decisions.deleted_at IS NULL AND id = ?";
constexpr std::string_view kDecisionsByMessage = LD_DECISION_COLUMNS
    "WHERE search_decisions.deleted_at IS NULL AND message_id = ? ORDER BY display_order, created_at";
constexpr std::string_view kToolCallById = LD_TOOL_CALL_COLUMNS "WHERE tool_calls.deleted_at IS NULL AND id = ?";
constexpr std::string_view kToolCallsByMessage =
    LD_TOOL_CALL_COLUMNS "WHERE tool_calls.deleted_at IS NULL AND message_id = ? ORDER BY display_order, created_at";
// The id list arrives as one JSON text in `?1`, so the statement stays the same for any number of
// ids and needs no placeholder per id. IN tests membership, so an id listed twice does not return
// its calls twice. Inside one message the order matches `kToolCallsByMessage`.
constexpr std::string_view kToolCallsByMessages = LD_TOOL_CALL_COLUMNS
    "WHERE tool_calls.deleted_at IS NULL AND message_id IN (SELECT value FROM json_each(?1)) "
    "ORDER BY message_id, display_order, created_at";
constexpr std::string_view kCodeByMessage =
    LD_CODE_COLUMNS "WHERE code_executions.deleted_at IS NULL AND message_id = ? ORDER BY display_order, created_at";
constexpr std::string_view kBlockById = LD_BLOCK_COLUMNS "WHERE content_blocks.deleted_at IS NULL AND id = ?";
constexpr std::string_view kBlocksByMessage =
    LD_BLOCK_COLUMNS "WHERE content_blocks.deleted_at IS NULL AND message_id = ? ORDER BY display_order, created_at";

#undef LD_THINKING_COLUMNS
#undef LD_DECISION_COLUMNS
#undef LD_TOOL_CALL_COLUMNS
#undef LD_CODE_COLUMNS
#undef LD_BLOCK_COLUMNS

// Columns are fetched by name, so their order in the SELECT doesn't matter, but each name used
// here must occur in the matching column list above. The same holds for the other readers.
models::ThinkingStep read_thinking(const sqlite::Statement& row) {
  models::ThinkingStep s;
  s.id = row.get<std::string>("id");
  s.message_id = row.get<std::string>("message_id");
  s.content = row.get<std::string>("content");
  s.source = row.get<std::string>("source");
  s.display_order = row.get<int32_t>("display_order");
  s.created_at = row.get<std::string>("created_at");
  return s;
}

models::SearchDecision read_decision(const sqlite::Statement& row) {
  models::SearchDecision s;
  s.id = row.get<std::string>("id");
  s.message_id = row.get<std::string>("message_id");
  s.reasoning = row.get<std::string>("reasoning");
  // Stored as an integer; any nonzero value reads as true, not just 1.
  s.search_needed = row.get<bool>("search_needed");
  // A decision may have neither a query nor a result, and NULL has to stay distinct from an empty
  // text.
  s.search_query = row.get<std::optional<std::string>>("search_query");
  s.search_result_id = row.get<std::optional<std::string>>("search_result_id");
  s.display_order = row.get<int32_t>("display_order");
  s.created_at = row.get<std::string>("created_at");
  return s;
}

// The optional fields are those a call may lack, such as output, error and completion time while
// it is still pending. Status is plain because inserts fill it with "pending" when the request has
// none.
models::ToolCall read_tool_call(const sqlite::Statement& row) {
  models::ToolCall s;
  s.id = row.get<std::string>("id");
  s.call_id = row.get<std::optional<std::string>>("call_id");
  s.message_id = row.get<std::string>("message_id");
  s.tool_name = row.get<std::string>("tool_name");
  s.tool_input = row.get<std::optional<std::string>>("tool_input");
  s.tool_output = row.get<std::optional<std::string>>("tool_output");
  s.status = row.get<std::string>("status");
  s.error = row.get<std::optional<std::string>>("error");
  // Durations are 64-bit: 5,000,000,000 ms is a value that a 32-bit integer could not hold.
  s.duration_ms = row.get<std::optional<int64_t>>("duration_ms");
  s.display_order = row.get<int32_t>("display_order");
  s.created_at = row.get<std::string>("created_at");
  s.completed_at = row.get<std::optional<std::string>>("completed_at");
  return s;
}

models::CodeExecution read_code_execution(const sqlite::Statement& row) {
  models::CodeExecution s;
  s.id = row.get<std::string>("id");
  s.message_id = row.get<std::string>("message_id");
  s.language = row.get<std::string>("language");
  s.code = row.get<std::string>("code");
  s.output = row.get<std::optional<std::string>>("output");
  // Optional, so that a run without an exit code is not mistaken for one that ended with 0.
  s.exit_code = row.get<std::optional<int32_t>>("exit_code");
  s.status = row.get<std::string>("status");
  s.error = row.get<std::optional<std::string>>("error");
  s.duration_ms = row.get<std::optional<int64_t>>("duration_ms");
  s.display_order = row.get<int32_t>("display_order");
  s.created_at = row.get<std::string>("created_at");
  s.completed_at = row.get<std::optional<std::string>>("completed_at");
  return s;
}

models::ContentBlock read_content_block(const sqlite::Statement& row) {
  models::ContentBlock s;
  s.id = row.get<std::string>("id");
  s.message_id = row.get<std::string>("message_id");
  s.content = row.get<std::string>("content");
  s.display_order = row.get<int32_t>("display_order");
  s.created_at = row.get<std::string>("created_at");
  return s;
}

// Runs a per-message statement and turns each row into a record, keeping the order of the SQL.
// `Record` occurs only in the return type, so callers must name it, while `Reader` is deduced. A
// message that is unknown, deleted or without steps gives an empty list, not an error.
template <typename Record, typename Reader>
std::vector<Record> read_all(sqlite::Connection& db, std::string_view sql, std::string_view message_id, Reader read) {
  auto st = db.query(sql, message_id);
  std::vector<Record> out;
  while (st.step()) out.push_back(read(st));
  return out;
}

// Reads the single row with this id. Both the getters and the creates end here, so a missing and a
// tombstoned row raise the same error, for example "Tool call not found: x" for id x.
template <typename Reader>
auto read_one(sqlite::Connection& db, std::string_view sql, std::string_view id, Reader read,
              std::string_view not_found) {
  auto st = db.query(sql, id);
  // The reader needs a current row, so the step must succeed before `read` is called.
  if (!st.step()) throw Error(fmt::format("{}: {}", not_found, id));
  return read(st);
}

}  // namespace

// ---- create --------------------------------------------------------------------------------------

std::string insert_thinking_step(sqlite::Connection& db, std::string_view message_id, std::string_view content,
                                 const std::optional<std::string>& source, std::optional<int32_t> display_order) {
  std::string id = uuid_v7();
  // A missing source becomes "llm" and a missing order becomes 0, so the row can be read back
  // through the non-optional fields. `updated_at` is not listed and keeps the column's default.
  db.execute(
      "INSERT INTO thinking_steps (id, message_id, content, source, display_order, created_at) VALUES (?, ?, ?, ?, ?, "
      "?)",
      id, message_id, content, source.value_or("llm"), display_order.value_or(0), now_rfc3339());
  return id;
}

// The caller may choose the row id. An id that is already taken, even by a tombstone, makes the
// insert fail and leaves the first row as it was; `unused_tool_call_id` finds a free one
// beforehand.
std::string insert_tool_call(sqlite::Connection& db, const models::CreateToolCallRequest& req) {
  std::string id = req.id.value_or(uuid_v7());
  // Read once and used for both `created_at` and `updated_at`, so that a new row has exactly equal
  // times. Two clock reads could differ.
  const std::string now = now_rfc3339();
  // Values are bound by position: thirteen columns, with `now` in places 11 and 13 and
  // `completed_at` between them. A new column has to be added at the same place in the column list
  // and in the arguments, along with one more placeholder.
  db.execute(
      "INSERT INTO tool_calls (id, call_id, message_id, tool_name, tool_input, tool_output, status, error, "
      "duration_ms, display_order, created_at, completed_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      id, req.call_id, req.message_id, req.tool_name, req.tool_input, req.tool_output, req.status.value_or("pending"),
      req.error, req.duration_ms, req.display_order.value_or(0), now, req.completed_at, now);
  return id;
}

// The answer describes the table at the time of the query and reserves nothing. When several calls
// of one reply are stored, each has to be inserted before the next id is asked for, otherwise two
// calls that both want "call_0" would both get it.
std::string unused_tool_call_id(sqlite::Connection& db, std::string_view wanted) {
  if (wanted.empty()) return uuid_v7();
  // There is no `deleted_at` filter here, unlike in the reads above, because a tombstone keeps its
  // key and would still collide.
  auto st = db.query("SELECT 1 FROM tool_calls WHERE id = ?", wanted);
  return st.step() ? uuid_v7() : std::string(wanted);
}

// The order comes straight from the request without a default, and negative values are kept: a
// block with -1 sorts before steps that start at 0.
std::string insert_content_block(sqlite::Connection& db, const models::CreateContentBlockRequest& req) {
  std::string id = uuid_v7();
  db.execute("INSERT INTO content_blocks (id, message_id, content, display_order, created_at) VALUES (?, ?, ?, ?, ?)",
             id, req.message_id, req.content, req.display_order, now_rfc3339());
  return id;
}

models::ThinkingStep db::create_thinking_step(const Database& db, std::string_view message_id, std::string_view content,
                                              const std::optional<std::string>& source,
                                              std::optional<int32_t> display_order) {
  auto conn = db.main().acquire();
  // The row is written and read back on the same connection. The returned record therefore shows
  // what is stored, including the filled-in defaults, and not an echo of the arguments.
  const std::string id = insert_thinking_step(*conn, message_id, content, source, display_order);
  return read_one(*conn, kThinkingById, id, read_thinking, "Thinking step not found");
}

models::SearchDecision db::create_search_decision(const Database& db, const models::CreateSearchDecisionRequest& req) {
  const std::string id = uuid_v7();
  auto conn = db.main().acquire();
  // This kind has no insert helper for callers that hold their own connection; the statement is
  // used here only. As with the other kinds, a missing order is stored as 0.
  conn->execute(
      "INSERT INTO search_decisions (id, message_id, reasoning, search_needed, search_query, search_result_id, "
      "display_order, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      id, req.message_id, req.reasoning, req.search_needed, req.search_query, req.search_result_id,
      req.display_order.value_or(0), now_rfc3339());
  return read_one(*conn, kDecisionById, id, read_decision, "Search decision not found");
}

models::ToolCall db::create_tool_call(const Database& db, const models::CreateToolCallRequest& req) {
  auto conn = db.main().acquire();
  // The read must use the returned id, since `req.id` may be empty and the insert then makes one
  // up.
  const std::string id = insert_tool_call(*conn, req);
  return read_one(*conn, kToolCallById, id, read_tool_call, "Tool call not found");
}

models::ContentBlock db::create_content_block(const Database& db, const models::CreateContentBlockRequest& req) {
  auto conn = db.main().acquire();
  const std::string id = insert_content_block(*conn, req);
  return read_one(*conn, kBlockById, id, read_content_block, "Content block not found");
}

// ---- read one ------------------------------------------------------------------------------------

models::ThinkingStep db::get_thinking_step(const Database& db, std::string_view id) {
  auto conn = db.main().acquire();
  return read_one(*conn, kThinkingById, id, read_thinking, "Thinking step not found");
}

models::SearchDecision db::get_search_decision(const Database& db, std::string_view id) {
  auto conn = db.main().acquire();
  return read_one(*conn, kDecisionById, id, read_decision, "Search decision not found");
}

models::ToolCall db::get_tool_call(const Database& db, std::string_view id) {
  // This looks up the row id. The `call_id` is a separate column and does not find anything here.
  auto conn = db.main().acquire();
  return read_one(*conn, kToolCallById, id, read_tool_call, "Tool call not found");
}

models::ContentBlock db::get_content_block(const Database& db, std::string_view id) {
  auto conn = db.main().acquire();
  return read_one(*conn, kBlockById, id, read_content_block, "Content block not found");
}

// ---- lists per message ---------------------------------------------------------------------------

std::vector<models::ThinkingStep> db::get_thinking_steps_by_message(const Database& db, std::string_view message_id) {
  auto conn = db.main().acquire();
  return read_all<models::ThinkingStep>(*conn, kThinkingByMessage, message_id, read_thinking);
}

std::vector<models::SearchDecision> db::get_search_decisions_by_message(const Database& db,
                                                                        std::string_view message_id) {
  auto conn = db.main().acquire();
  return read_all<models::SearchDecision>(*conn, kDecisionsByMessage, message_id, read_decision);
}

std::vector<models::ToolCall> db::get_tool_calls_by_message(const Database& db, std::string_view message_id) {
  auto conn = db.main().acquire();
  return read_all<models::ToolCall>(*conn, kToolCallsByMessage, message_id, read_tool_call);
}

std::unordered_map<std::string, std::vector<models::ToolCall>> db::get_tool_calls_by_messages(
    const Database& db, const std::vector<std::string>& message_ids) {
  std::unordered_map<std::string, std::vector<models::ToolCall>> out;
  // Returns before a connection is acquired, so an empty list costs no pool access.
  if (message_ids.empty()) return out;
  auto conn = db.main().acquire();
  // `json_each` needs the ids as a JSON array in a single parameter, which is what `text_list` has
  // to supply.
  auto st = conn->query(kToolCallsByMessages, sqlite::text_list(message_ids));
  while (st.step()) {
    models::ToolCall call = read_tool_call(st);
    std::string message_id = call.message_id;  // read before `call` is moved into the list
    // The entry is created when a message's first row arrives, which is why messages without live
    // calls are absent from the map. Rows are appended as they come, so each list keeps the order
    // of the statement.
    out[std::move(message_id)].push_back(std::move(call));
  }
  return out;
}

std::unordered_map<std::string, std::vector<models::ToolCall>> db::get_tool_calls_of_replies(
    const Database& db, const std::vector<models::Message>& messages) {
  // Only replies are looked up. If there are none, the list stays empty and the call below returns
  // without touching the database.
  std::vector<std::string> reply_ids;
  for (const auto& message : messages)
    if (models::is_reply(message)) reply_ids.push_back(message.id);
  return get_tool_calls_by_messages(db, reply_ids);
}

std::vector<models::CodeExecution> db::get_code_executions_by_message(const Database& db, std::string_view message_id) {
  auto conn = db.main().acquire();
  return read_all<models::CodeExecution>(*conn, kCodeByMessage, message_id, read_code_execution);
}

std::vector<models::ContentBlock> db::get_content_blocks_by_message(const Database& db, std::string_view message_id) {
  auto conn = db.main().acquire();
  return read_all<models::ContentBlock>(*conn, kBlocksByMessage, message_id, read_content_block);
}

// ---- merged list ---------------------------------------------------------------------------------

std::vector<models::ProcessStep> message_steps(sqlite::Connection& db, std::string_view message_id) {
  // Collects the steps of all five tables under the key display order, then creation time. Suppose
  // thinking has order 4, a decision 0, a tool call 3, a code execution 1 and a block 2: they are
  // added in that sequence and come out as decision, code, block, tool call, thinking.
  DisplayOrderMerge<models::ProcessStep> merge;
  // Appended kind by kind; the stable sort keeps this order among equal keys.
  const auto append = [&merge](auto records) {
    for (auto& s : records) {
      // Read before `s` is moved into the step.
      const auto order = s.display_order;
      std::string created_at = s.created_at;
      merge.add(order, std::move(created_at), models::ProcessStep(std::move(s)));
    }
  };
  // The sequence of these five calls is the tie rule between kinds, so swapping two of them
  // changes the result. With equal order and time, a tool call comes before a content block
  // because it is appended earlier.
  append(read_all<models::ThinkingStep>(db, kThinkingByMessage, message_id, read_thinking));
  append(read_all<models::SearchDecision>(db, kDecisionsByMessage, message_id, read_decision));
  append(read_all<models::ToolCall>(db, kToolCallsByMessage, message_id, read_tool_call));
  append(read_all<models::CodeExecution>(db, kCodeByMessage, message_id, read_code_execution));
  append(read_all<models::ContentBlock>(db, kBlocksByMessage, message_id, read_content_block));
  // `take` is called on an rvalue: the merge gives up its contents and must not be used
  // afterwards.
  return std::move(merge).take();
}

std::vector<models::ProcessStep> db::get_message_steps(const Database& db, std::string_view message_id) {
  auto conn = db.main().acquire();
  // The merge runs on the one connection acquired here, so the five reads don't each go back to
  // the pool.
  return message_steps(*conn, message_id);
}

}  // namespace lumadrift::app
