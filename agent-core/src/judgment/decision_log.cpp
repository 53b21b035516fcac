/*
 * Stores the outcomes of permission reviews and sandbox denials as rows of an SQLite table. A
 * record is first built in memory, from a finished review or from a denied command, and record()
 * then inserts it and trims the table in one transaction. Reading goes the other way: a query
 * selects the columns in a fixed order and row_to_record() turns each row back into a record,
 * checking types. The methods here open a connection of their own for the call, so what they share
 * is the path, the schema and the column order.
 */
#include "agent-core/src/judgment/decision_log.h"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/permission/evidence.h"
#include "platform/base/error.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/error.h"
#include "platform/sqlite/statement.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::agent::judgment {
namespace fs = std::filesystem;
namespace {

// Runs on every read-write open, so it must stay harmless when the table is there. IF NOT EXISTS
// leaves an existing table as it is: a column added here does not reach a database that already
// has the table. The columns without NOT NULL are the ones row_to_record() reads as optionals.
constexpr std::string_view kSchema = R"(CREATE TABLE IF NOT EXISTS decisions (
  id TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL,
  conversation_id TEXT NOT NULL,
  tool_call_id TEXT,
  tool TEXT NOT NULL,
  action TEXT NOT NULL,
  source TEXT NOT NULL,
  risk_level TEXT,
  user_authorization TEXT,
  outcome TEXT NOT NULL,
  outcome_source TEXT NOT NULL,
  rationale TEXT,
  duration_ms INTEGER NOT NULL,
  model TEXT NOT NULL,
  ruleset_version TEXT NOT NULL,
  jail_delta TEXT,
  overridden_at INTEGER
))";

// The order is a contract: the placeholders and arguments in record() and the indexes 0 to 16 in
// row_to_record() follow it. Moving or adding a name means changing all of them together.
constexpr std::string_view kColumns =
    "id, created_at, conversation_id, tool_call_id, tool, action, source, risk_level, user_authorization, outcome, "
    "outcome_source, rationale, duration_ms, model, ruleset_version, jail_delta, overridden_at";

// Milliseconds since the Unix epoch; a clock set before 1970 gives 0, not a negative time.
int64_t now_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : ms;
}

// Follows links and never throws: a dangling link or a path that cannot be examined counts as
// absent.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  return !ec && fs::exists(status);
}

// The column's value, refusing a stored value of another type (NULL only where the column allows it).
template <typename T>
T column(const sqlite::Statement& row, int index) {
  auto type = row.column_type(index);
  if constexpr (std::is_same_v<T, std::string>) {
    if (type != sqlite::ColumnType::Text) throw Error::format("column {} is not text", row.column_name(index));
  } else if constexpr (std::is_same_v<T, int64_t>) {
    if (type != sqlite::ColumnType::Integer) throw Error::format("column {} is not an integer", row.column_name(index));
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    if (type == sqlite::ColumnType::Null) return std::nullopt;
    // A value that is not NULL gets the strict check, so an integer in an optional text column
    // still throws.
    return column<std::string>(row, index);
  } else if constexpr (std::is_same_v<T, std::optional<int64_t>>) {
    if (type == sqlite::ColumnType::Null) return std::nullopt;
    return column<int64_t>(row, index);
  }
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, int64_t>) return row.get<T>(index);
}

}  // namespace

// Flattens a review into a row. An allowed or blocked outcome must carry a verdict and a failed
// one a failure, as both are dereferenced unchecked. Fields a case does not set stay empty and are
// stored as NULL: a failure has no risk level, a cancellation no rationale either.
DecisionRecord DecisionRecord::from_review(const std::string& conversation_id,
                                           const std::optional<std::string>& tool_call_id,
                                           const permission::JudgmentRequest& request, const Review& review,
                                           const std::optional<std::string>& escape_description) {
  DecisionRecord r;
  r.id = uuid_v7();
  r.created_at = now_millis();
  r.conversation_id = conversation_id;
  r.tool_call_id = tool_call_id;
  r.tool = request.tool;
  r.action = request.evidence.render();
  r.source = std::string(permission::judgment_source_name(request.source));
  const auto& outcome = review.outcome;
  switch (outcome.kind) {
    case ReviewOutcome::Kind::Allowed:
    case ReviewOutcome::Kind::Blocked:
      r.outcome = outcome.kind == ReviewOutcome::Kind::Allowed ? "allow" : "deny";
      // One attempt gives "judgment"; two or more give "retry", whichever way the verdict went.
      r.outcome_source = review.attempts >= 2 ? "retry" : "judgment";
      r.rationale = outcome.verdict->rationale;
      r.risk_level = std::string(risk_level_name(outcome.verdict->risk_level));
      r.user_authorization = std::string(authorization_name(outcome.verdict->user_authorization));
      break;
    case ReviewOutcome::Kind::Failed:
      r.outcome = "failed";
      r.outcome_source = "review_failure";
      r.rationale = outcome.failure->message;
      break;
    case ReviewOutcome::Kind::Cancelled:
      r.outcome = "cancelled";
      r.outcome_source = "cancelled";
      break;
  }
  // The cast drops the fraction of a millisecond.
  r.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(review.latency).count();
  r.model = review.model;
  r.ruleset_version = std::string(kRulesetVersion);
  r.jail_delta = escape_description;
  return r;
}

// No review took place here, so the duration is 0 and the risk level and authorization stay empty.
// The description goes into the rationale, not into jail_delta.
DecisionRecord DecisionRecord::jail_denied(const std::string& conversation_id,
                                           const std::optional<std::string>& tool_call_id, const std::string& command,
                                           const std::string& description, const std::string& judge_label) {
  DecisionRecord r;
  r.id = uuid_v7();
  r.created_at = now_millis();
  r.conversation_id = conversation_id;
  r.tool_call_id = tool_call_id;
  r.tool = "bash";
  // A command may hold bytes that are not UTF-8, on which dump() throws by default; the replace
  // handler writes U+FFFD for them, so the denial can still be recorded.
  r.action = escape_angles(
      nlohmann::json{{"command", command}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  r.source = "sandbox";
  r.outcome = "jail_denied";
  r.outcome_source = "sandbox";
  r.rationale = description;
  r.duration_ms = 0;
  r.model = judge_label;
  r.ruleset_version = std::string(kRulesetVersion);
  return r;
}

std::unique_ptr<sqlite::Connection> DecisionLog::open_read_write() const {
  std::error_code ec;
  // A bare file name has no parent, and there is no folder to create.
  if (path_.has_parent_path()) {
    fs::create_directories(path_.parent_path(), ec);
    if (ec) throw Error(ec.message()).context(fmt::format("create {}", path_.parent_path().string()));
  }
  auto connection = with_context(fmt::format("open {}", path_.string()), [&] {
    sqlite::ConnectionOptions options;
    options.create = true;
    return sqlite::Connection::open(path_.string(), options);
  });
  connection->exec(kSchema);
  return connection;
}

// Null when there is no file, which callers must check. The schema is not run on this path, so the
// table may be missing from the database it opens.
std::unique_ptr<sqlite::Connection> DecisionLog::open_read_only() const {
  if (!file_exists(path_)) return nullptr;
  return with_context(fmt::format("open {} read-only", path_.string()), [&] {
    sqlite::ConnectionOptions options;
    options.create = false;
    options.read_only = true;
    return sqlite::Connection::open(path_.string(), options);
  });
}

// Insert and trim commit together or not at all.
void DecisionLog::record(const DecisionRecord& r) const {
  auto connection = open_read_write();
  sqlite::Transaction tx(*connection);
  connection->execute(fmt::format("INSERT INTO decisions ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                                  "?12, ?13, ?14, ?15, ?16, ?17)",
                                  kColumns),
                      r.id, r.created_at, r.conversation_id, r.tool_call_id, r.tool, r.action, r.source, r.risk_level,
                      r.user_authorization, r.outcome, r.outcome_source, r.rationale, r.duration_ms, r.model,
                      r.ruleset_version, r.jail_delta, r.overridden_at);
  // Keeps the newest kDecisionLogRows rows across all conversations, with equal times settled by
  // the larger id. With a cap of 2 and rows created at 10, 20 and 30, the row at 10 goes. The new
  // row is not exempt: if the clock was set back and the table is full of later times, it is
  // deleted again here.
  connection->execute(
      "DELETE FROM decisions WHERE id NOT IN (SELECT id FROM decisions ORDER BY created_at DESC, id DESC LIMIT ?1)",
      static_cast<int64_t>(kDecisionLogRows));
  tx.commit();  // the transaction rolls back when it is left without this
}

std::vector<DecisionRecord> DecisionLog::list_for_conversation(const std::string& conversation_id) const {
  auto connection = open_read_only();
  if (!connection) return {};
  std::optional<sqlite::Statement> statement;
  try {
    statement.emplace(connection->prepare(
        fmt::format("SELECT {} FROM decisions WHERE conversation_id = ?1 ORDER BY created_at ASC, id ASC", kColumns)));
  } catch (const std::exception& e) {
    // A database without the table has no decisions yet, so it reads as an empty list; other
    // failures are passed on with context.
    if (std::string_view(e.what()).find("no such table") != std::string_view::npos) return {};
    throw Error(e.what()).context("query decisions");
  }
  statement->bind(1, conversation_id);
  std::vector<DecisionRecord> out;
  while (statement->step()) out.push_back(row_to_record(*statement));
  return out;
}

// True when a row has this id. Marking it again replaces the time, and the outcome column keeps
// the original decision.
bool DecisionLog::mark_override(const std::string& decision_id) const {
  // Checked first because open_read_write() would create the folder, the file and the table just
  // to find nothing.
  if (!file_exists(path_)) return false;
  auto connection = open_read_write();
  return connection->execute("UPDATE decisions SET outcome_source = 'human_override', overridden_at = ?1 WHERE id = ?2",
                             now_millis(), decision_id) > 0;
}

int64_t DecisionLog::forget_conversation(const std::string& conversation_id) const {
  if (!file_exists(path_)) return 0;
  auto connection = open_read_write();
  return connection->execute("DELETE FROM decisions WHERE conversation_id = ?1", conversation_id);
}

// The statement must stand on a row selected with kColumns. One value of the wrong type throws,
// which ends the whole listing instead of skipping the row.
DecisionRecord row_to_record(const sqlite::Statement& row) {
  DecisionRecord r;
  r.id = column<std::string>(row, 0);
  r.created_at = column<int64_t>(row, 1);
  r.conversation_id = column<std::string>(row, 2);
  r.tool_call_id = column<std::optional<std::string>>(row, 3);
  r.tool = column<std::string>(row, 4);
  r.action = column<std::string>(row, 5);
  r.source = column<std::string>(row, 6);
  r.risk_level = column<std::optional<std::string>>(row, 7);
  r.user_authorization = column<std::optional<std::string>>(row, 8);
  r.outcome = column<std::string>(row, 9);
  r.outcome_source = column<std::string>(row, 10);
  r.rationale = column<std::optional<std::string>>(row, 11);
  r.duration_ms = column<int64_t>(row, 12);
  r.model = column<std::string>(row, 13);
  r.ruleset_version = column<std::string>(row, 14);
  r.jail_delta = column<std::optional<std::string>>(row, 15);
  r.overridden_at = column<std::optional<int64_t>>(row, 16);
  return r;
}

}  // namespace lumadrift::agent::judgment
