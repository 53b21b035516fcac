/*
 * Brings old files up to the expected shape by asking SQLite what a table holds instead of
 * trusting user_version. The plain column repairs go through add_column_if_missing to has_column,
 * so a second run finds the column and stops there. Two repairs also change rows: duplicate link
 * rows are deleted before a unique index is built, and flat conversations are chained into trees.
 * The numbered steps must have run first, because the backfill reads deleted_at columns that the
 * first step does not create.
 */
#include "app/src/db/schema/repairs.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/src/db/schema/schema.h"
#include "platform/base/time.h"
#include "platform/log/logger.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::app {

namespace {
// The schema's lines are the store's: they carry its target, not this file's module path.
[[maybe_unused]] constexpr const char* ld_log_target = "lumadrift::app::db";
}  // namespace

bool has_column(sqlite::Connection& db, std::string_view table, std::string_view column) {
  // Table names come only from the fixed lists of this file and the steps, never from outside.
  auto st = db.prepare(fmt::format("PRAGMA table_info({})", table));
  // table_info yields cid, name, type, notnull, dflt_value, pk, so the name is column 1. A table
  // that does not exist yields no rows and the answer is false; an ALTER TABLE that follows then
  // fails.
  const int name_col = 1;
  while (st.step()) {
    if (st.column_type(name_col) != sqlite::ColumnType::Text) continue;
    if (st.get<std::string>(name_col) == column) return true;
  }
  return false;
}

bool add_column_if_missing(sqlite::Connection& db, std::string_view table, std::string_view column,
                           std::string_view declaration) {
  if (has_column(db, table, column)) return false;
  db.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, declaration));
  return true;
}

namespace {

// The column is nullable and has no default, so SQLite can add it to a table that already has
// rows; those rows read NULL.
void ensure_text_column(sqlite::Connection& db, std::string_view table, std::string_view column) {
  if (add_column_if_missing(db, table, column, "TEXT")) {
    LD_LOG_INFO("Added {} column to {} table", column, table);
  }
}

bool index_exists(sqlite::Connection& db, std::string_view name) {
  return db.query_value<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ?", name)
             .value_or(0) > 0;
}

// Removes all but one row of each natural key: live rows before tombstones, then the oldest.
void remove_duplicate_links(sqlite::Connection& db, std::string_view table, std::string_view key_columns) {
  // Tombstones count only where the table already has deleted_at; naming the column on an older
  // table would make the statement fail.
  const bool has_deleted_at = has_column(db, table, "deleted_at");
  // The IS NOT NULL test gives 0 for a live row and 1 for a tombstone. With a tombstone from 10:00
  // and live rows from 11:00 and 12:00, the 11:00 row gets rn 1 and stays. The rowid settles equal
  // times.
  const std::string order = has_deleted_at ? "(deleted_at IS NOT NULL), created_at, rowid" : "created_at, rowid";
  const auto removed = db.execute(fmt::format(
      "DELETE FROM {0} WHERE rowid IN (SELECT rowid FROM (SELECT rowid, ROW_NUMBER() OVER (PARTITION BY {1} "
      "ORDER BY {2}) AS rn FROM {0}) WHERE rn > 1)",
      table, key_columns, order));
  if (removed > 0) {
    LD_LOG_WARN("⚠️ [db] Removed {} duplicate row(s) from {} before building its unique index", removed, table);
  }
}

}  // namespace

void ensure_enabled_skill_ids_column(sqlite::Connection& db) {
  ensure_text_column(db, "conversation_settings", "enabled_skill_ids");
}
void ensure_working_directory_column(sqlite::Connection& db) {
  ensure_text_column(db, "conversation_settings", "working_directory");
}
void ensure_permission_mode_column(sqlite::Connection& db) {
  ensure_text_column(db, "conversation_settings", "permission_mode");
}
void ensure_api_style_column(sqlite::Connection& db) { ensure_text_column(db, "providers", "api_style"); }
void ensure_auth_token_column(sqlite::Connection& db) { ensure_text_column(db, "tools", "auth_token"); }
void ensure_tool_call_id_column(sqlite::Connection& db) { ensure_text_column(db, "tool_calls", "call_id"); }

void ensure_natural_key_unique_indexes(sqlite::Connection& db) {
  // An existing unique index already rules out duplicates, so the table scan is paid only until
  // the index has been built.
  if (!index_exists(db, "idx_message_attachments_uniq")) {
    remove_duplicate_links(db, "message_attachments", "message_id, attachment_id");
  }
  db.exec(sql::kCreateMessageAttachmentsUnique);
  if (!index_exists(db, "idx_message_contexts_uniq")) {
    remove_duplicate_links(db, "message_contexts", "message_id, context_type, context_id");
  }
  db.exec(sql::kCreateMessageContextsUnique);
}

void ensure_conversation_timestamps(sqlite::Connection& db) {
  for (std::string_view table : {"conversation_settings", "conversation_participants"}) {
    // SQLite accepts a NOT NULL column on an existing table only with a non-null default. The
    // empty string also sorts before every real timestamp, so old rows count as oldest.
    if (add_column_if_missing(db, table, "updated_at", "TEXT NOT NULL DEFAULT ''")) {
      LD_LOG_INFO("Added updated_at column to {} table", table);
    }
  }
}

void ensure_search_result_items_column(sqlite::Connection& db) {
  ensure_text_column(db, "search_results", "items_json");
}

void ensure_skill_files_manifest_column(sqlite::Connection& db) { ensure_text_column(db, "skills", "files_manifest"); }

void ensure_message_tree_columns(sqlite::Connection& db) {
  if (db.query_value<int64_t>("SELECT COUNT(*) AS n FROM pragma_table_info('messages') WHERE name = 'parent_id'")
          .value_or(0) < 1) {
    db.exec("ALTER TABLE messages ADD COLUMN parent_id TEXT");
  }
  if (db.query_value<int64_t>(
            "SELECT COUNT(*) AS n FROM pragma_table_info('conversations') WHERE name = 'active_message_id'")
          .value_or(0) < 1) {
    db.exec("ALTER TABLE conversations ADD COLUMN active_message_id TEXT");
  }
  // The index names parent_id and the backfill reads both columns, so the two additions above must
  // come first.
  db.exec(sql::kCreateMessagesParentIndex);
  backfill_conversation_trees(db);
}

void backfill_conversation_trees(sqlite::Connection& db) {
  const std::string now = now_rfc3339();
  std::vector<std::string> conversations;
  {
    // The ids are collected and the statement closed before the loop updates the same tables. A
    // conversation that has been chained has an active message and is not selected at the next
    // start.
    auto st = db.query(
        "SELECT c.id FROM conversations c WHERE c.deleted_at IS NULL AND c.active_message_id IS NULL "
        "AND NOT EXISTS (SELECT 1 FROM messages m WHERE m.conversation_id = c.id AND m.deleted_at IS NULL "
        "AND m.parent_id IS NOT NULL)");
    while (st.step()) conversations.push_back(st.get<std::string>(0));
  }
  for (const auto& conversation : conversations) {
    std::vector<std::string> messages;
    {
      auto st = db.query(
          "SELECT id FROM messages WHERE conversation_id = ? AND deleted_at IS NULL ORDER BY created_at ASC, id ASC",
          conversation);
      while (st.step()) messages.push_back(st.get<std::string>(0));
    }
    // A conversation without live messages keeps a NULL active message, so it is looked at again
    // at the next start.
    if (messages.empty()) continue;
    // Starts at 1 so that the oldest message stays the root: m1, m2, m3 become m2 under m1 and m3
    // under m2, with m3 active. A single message gets no parent and is simply made active.
    for (size_t i = 1; i < messages.size(); ++i) {
      db.execute("UPDATE messages SET parent_id = ?2, updated_at = ?3 WHERE id = ?1 AND parent_id IS NULL", messages[i],
                 messages[i - 1], now);
    }
    db.execute("UPDATE conversations SET active_message_id = ?2 WHERE id = ?1 AND active_message_id IS NULL",
               conversation, messages.back());
  }
}

void run_startup_repairs(sqlite::Connection& db) {
  ensure_enabled_skill_ids_column(db);
  ensure_working_directory_column(db);
  ensure_permission_mode_column(db);
  ensure_api_style_column(db);
  ensure_auth_token_column(db);
  ensure_tool_call_id_column(db);
  ensure_natural_key_unique_indexes(db);
  ensure_conversation_timestamps(db);
  ensure_search_result_items_column(db);
  ensure_message_tree_columns(db);
  ensure_skill_files_manifest_column(db);
}

}  // namespace lumadrift::app
