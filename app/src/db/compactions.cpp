// Compaction records: create and the latest live one of a conversation.

#include "app/src/db/compactions.h"

#include "app/src/db/database.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/statement.h"

namespace lumadrift::app {

// Adds, reads and tombstones compaction records. Creating a record leaves the earlier ones live,
// so a conversation can have several: one read takes the newest, the other returns them all, and
// both share a SELECT prefix and a row reader. Tombstoning runs on the caller's connection with
// the caller's time stamp, so it can be part of a larger transaction, and afterwards neither read
// finds the rows.
void tombstone_compactions_of_conversation(sqlite::Connection& db, std::string_view now,
                                           std::string_view conversation_id) {
  // Rows already tombstoned are skipped, so they keep their first deletion time and a repeated
  // call changes nothing.
  db.execute(
      "UPDATE compactions SET summary = '', archive_json = NULL, deleted_at = ?1, updated_at = ?1 WHERE "
      "conversation_id = ?2 AND deleted_at IS NULL",
      now, conversation_id);
}

models::Compaction db::create_compaction(const Database& db, const models::CreateCompactionRequest& req) {
  models::Compaction c;
  c.id = uuid_v7();
  c.conversation_id = req.conversation_id;
  c.summary = req.summary;
  c.first_kept_message_id = req.first_kept_message_id;
  c.tokens_before = req.tokens_before;
  c.method = req.method;
  c.archive_json = req.archive_json;
  c.created_at = now_rfc3339();
  // created_at is bound twice, so a new row starts with updated_at equal to it. The model returned
  // is the one built above, not a row read back.
  db.main().execute(
      "INSERT INTO compactions (id, conversation_id, summary, first_kept_message_id, tokens_before, method, "
      "archive_json, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      c.id, c.conversation_id, c.summary, c.first_kept_message_id, c.tokens_before, c.method, c.archive_json,
      c.created_at, c.created_at);
  return c;
}

namespace {

// Stops after the WHERE clause, with a trailing space, so that each reader can append its own
// ORDER BY. The conversation id is the only parameter.
constexpr std::string_view kColumns =
    "SELECT id, conversation_id, summary, first_kept_message_id, tokens_before, method, archive_json, created_at "
    "FROM compactions WHERE conversation_id = ? AND deleted_at IS NULL ";

// Finds columns by name, so their order in kColumns is free but each name read here must stay in
// it. Only archive_json may be NULL.
models::Compaction read_compaction(const sqlite::Statement& st) {
  models::Compaction c;
  c.id = st.get<std::string>("id");
  c.conversation_id = st.get<std::string>("conversation_id");
  c.summary = st.get<std::string>("summary");
  c.first_kept_message_id = st.get<std::string>("first_kept_message_id");
  c.tokens_before = st.get<int64_t>("tokens_before");
  c.method = st.get<std::string>("method");
  c.archive_json = st.get<std::optional<std::string>>("archive_json");
  c.created_at = st.get<std::string>("created_at");
  return c;
}

}  // namespace

// Ties of the time stamp (two records within one second) fall to the id, which is time-ordered.
std::optional<models::Compaction> db::latest_active_compaction(const Database& db, std::string_view conversation_id) {
  auto conn = db.main().acquire();
  auto st = conn->query(std::string(kColumns) + "ORDER BY created_at DESC, id DESC LIMIT 1", conversation_id);
  if (!st.step()) return std::nullopt;
  return read_compaction(st);
}

std::vector<models::Compaction> db::list_active_compactions(const Database& db, std::string_view conversation_id) {
  auto conn = db.main().acquire();
  // This is the exact reverse of the order in latest_active_compaction, so the last element is the
  // record that function returns.
  auto st = conn->query(std::string(kColumns) + "ORDER BY created_at, id", conversation_id);
  std::vector<models::Compaction> out;
  while (st.step()) out.push_back(read_compaction(st));
  return out;
}

}  // namespace lumadrift::app
