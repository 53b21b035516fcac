#include "app/src/db/schema/migrations.h"

#include <algorithm>

#include <string_view>

#include <fmt/format.h>

#include "app/src/db/schema/conversation_previews.h"
#include "app/src/db/schema/repairs.h"
#include "app/src/db/schema/schema.h"
#include "platform/log/logger.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {

namespace {
// The schema's lines are the store's: they carry its target, not this file's module path.
[[maybe_unused]] constexpr const char* ld_log_target = "lumadrift::app::db";
}  // namespace

void migrate_v1_to_v2(sqlite::Connection& db) { db.exec(sql::kCreateConversationSettings); }

void migrate_v2_to_v3(sqlite::Connection& db) {
  bool present = false;
  auto st = db.prepare("SELECT name FROM pragma_table_info('conversation_settings')");
  while (st.step()) {
    if (st.get<std::string>(0) == "enabled_mcp_server_ids") present = true;
  }
  if (present) return;
  db.exec("ALTER TABLE conversation_settings ADD COLUMN enabled_mcp_server_ids TEXT");
  LD_LOG_INFO("Added enabled_mcp_server_ids column to conversation_settings table");
}

void migrate_v3_to_v4(sqlite::Connection& db) {
  create_steps_table(db);
  LD_LOG_INFO(
      "Ensured all step-related tables exist (thinking_steps, search_decisions, tool_calls, code_executions, "
      "content_blocks)");
}

void migrate_v4_to_v5(sqlite::Connection& db) {
  create_skills_table(db);
  LD_LOG_INFO("Created skills and assistant_skills tables");
}

void migrate_v5_to_v6(sqlite::Connection& db) {
  ensure_enabled_skill_ids_column(db);
  ensure_working_directory_column(db);
}

void migrate_v8_to_v9(sqlite::Connection& db) {
  db.exec(sql::kCreateMessagesFts);
  LD_LOG_INFO("Created messages_fts FTS5 table for search");
}

void migrate_v9_to_v10(sqlite::Connection& db) {
  // The rows of both tables are discarded: skill rows are registered again from the skill folders by
  // the next skill scan, and the old table could hold (name, source) twins the new constraint refuses.
  db.exec("DROP TABLE IF EXISTS assistant_skills");
  db.exec("DROP TABLE IF EXISTS skills");
  create_skills_table(db);
  LD_LOG_INFO("Recreated skills and assistant_skills tables with UNIQUE(name, source)");
}

void migrate_v10_to_v11(sqlite::Connection& db) {
  constexpr std::string_view kUpdatedAt = "TEXT NOT NULL DEFAULT ''";
  for (std::string_view table : {"tool_calls", "code_executions"}) {
    if (add_column_if_missing(db, table, "updated_at", kUpdatedAt)) {
      db.exec(fmt::format("UPDATE {} SET updated_at = COALESCE(completed_at, created_at)", table));
    }
  }
  for (std::string_view table : {"messages", "search_results"}) {
    if (add_column_if_missing(db, table, "updated_at", kUpdatedAt)) {
      db.exec(fmt::format("UPDATE {} SET updated_at = created_at", table));
    }
  }
  for (std::string_view table :
       {"files", "search_decisions", "thinking_steps", "content_blocks", "message_attachments", "message_contexts",
        "assistant_tools", "assistant_skills", "conversation_settings", "conversation_participants"}) {
    add_column_if_missing(db, table, "updated_at", kUpdatedAt);
  }
  for (std::string_view table : {"conversations",
                                 "messages",
                                 "tool_calls",
                                 "code_executions",
                                 "files",
                                 "assistants",
                                 "tools",
                                 "providers",
                                 "models",
                                 "prompts",
                                 "skills",
                                 "model_parameter_presets",
                                 "users",
                                 "fetch_results",
                                 "search_results",
                                 "settings",
                                 "conversation_settings",
                                 "conversation_participants",
                                 "search_decisions",
                                 "thinking_steps",
                                 "content_blocks",
                                 "message_attachments",
                                 "message_contexts",
                                 "assistant_tools",
                                 "assistant_skills"}) {
    add_column_if_missing(db, table, "deleted_at", "TEXT");
  }
  db.exec(sql::kCreateMeta);
  db.exec(sql::kCreateCompactions);
  db.exec(sql::kCreateCompactionsIndex);
  ensure_natural_key_unique_indexes(db);
  for (std::string_view table :
       {"message_knowledge_bases", "assistant_knowledge_bases", "knowledge_bases", "user_relationships"}) {
    db.exec(fmt::format("DROP TABLE IF EXISTS {}", table));
  }
  LD_LOG_INFO(
      "Added sync-readiness columns, meta/compactions tables, and natural-key indexes; dropped never-shipped tables");
}

void migrate_v12_to_v13(sqlite::Connection& db) {
  for (std::string_view table : {"message_prompts", "message_tools"}) {
    db.exec(fmt::format("DROP TABLE IF EXISTS {}", table));
  }
  LD_LOG_INFO("Dropped never-used message_prompts and message_tools tables");
}

// Postings of the full-text index's frequent terms: empty until they are built (see search/postings/postings.h),
// so an existing store gains them without a pass over its messages.
void migrate_v13_to_v14(sqlite::Connection& db) {
  db.exec(R"(CREATE TABLE IF NOT EXISTS fts_posting_terms (
    term TEXT PRIMARY KEY,
    rows INTEGER NOT NULL
) WITHOUT ROWID)");
  db.exec(R"(CREATE TABLE IF NOT EXISTS fts_postings (
    term TEXT NOT NULL,
    first_row INTEGER NOT NULL,
    rows BLOB NOT NULL,
    PRIMARY KEY (term, first_row)
) WITHOUT ROWID)");
  db.exec(R"(CREATE TABLE IF NOT EXISTS fts_posting_totals (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    rows INTEGER NOT NULL,
    tokens INTEGER NOT NULL
))");
  LD_LOG_INFO("Created the full-text postings tables");
}

// Frequent terms' postings are built in the background a batch at a time: "built_to" is the last
// index row a term's postings hold every row up to, NULL once complete. Rows of version 14 were built
// whole, so they are complete.
void migrate_v14_to_v15(sqlite::Connection& db) {
  add_column_if_missing(db, "fts_posting_terms", "built_to", "INTEGER");
  LD_LOG_INFO("Added the build mark of the full-text postings");
}

// Each postings block records the best (count, length) pairs of its rows, so a search passes over
// blocks that cannot reach its page without reading them. Lists written before have none: they are
// forgotten here (two small tables) and built again in the background, their old blocks removed a
// batch at a time.
void migrate_v15_to_v16(sqlite::Connection& db) {
  add_column_if_missing(db, "fts_postings", "bounds", "BLOB");
  db.exec("DELETE FROM fts_posting_terms");
  db.exec("DELETE FROM fts_posting_totals");
  LD_LOG_INFO("Added the score bounds of the full-text postings blocks; the postings are built again");
}

// How far a running rebuild of the full-text index has come, so a start after it was stopped goes on
// from there instead of from nothing. A table of its own: settings rows are synced, and another
// device's row ids mean nothing here.
void migrate_v16_to_v17(sqlite::Connection& db) {
  db.exec(R"(CREATE TABLE IF NOT EXISTS fts_rebuild_progress (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    done INTEGER NOT NULL,
    last INTEGER NOT NULL
))");
  LD_LOG_INFO("Added the progress of the full-text rebuild");
}

// The conversation list's stored previews (conversation_previews.h), filled for the conversations
// there are in the step's own transaction: one pass over the conversations with a seek each.
void migrate_v17_to_v18(sqlite::Connection& db) {
  create_conversation_previews(db);
  LD_LOG_INFO("Added the stored previews of the conversation list");
}

void run_schema_step(sqlite::Connection& db, int32_t n) {
  switch (n) {
    case 1: return migrate_v0_to_v1(db);
    case 2: return migrate_v1_to_v2(db);
    case 3: return migrate_v2_to_v3(db);
    case 4: return migrate_v3_to_v4(db);
    case 5: return migrate_v4_to_v5(db);
    case 6: return migrate_v5_to_v6(db);
    case 7: return ensure_api_style_column(db);
    case 8: return ensure_auth_token_column(db);
    case 9: return migrate_v8_to_v9(db);
    case 10: return migrate_v9_to_v10(db);
    case 11: return migrate_v10_to_v11(db);
    case 12: return ensure_message_tree_columns(db);
    case 13: return migrate_v12_to_v13(db);
    case 14: return migrate_v13_to_v14(db);
    case 15: return migrate_v14_to_v15(db);
    case 16: return migrate_v15_to_v16(db);
    case 17: return migrate_v16_to_v17(db);
    case 18: return migrate_v17_to_v18(db);
    default: throw Error::format("no schema step {}", n);
  }
}

void init_schema(sqlite::Connection& db) {
  db.exec("PRAGMA foreign_keys = ON");
  const int32_t version = read_user_version(db);
  LD_LOG_INFO("Database version: {}, target version: {}", version, kSchemaVersion);
  if (version < kSchemaVersion) {
    // Every pending step commits together with its version write. Running them in one transaction
    // keeps that promise (a run cut short leaves the file at its old version, and the next start
    // repeats it) and spares one disk flush per step.
    sqlite::Transaction tx(db, sqlite::Transaction::Mode::Immediate);
    // Step N runs when the version is below N: a negative version (a damaged or foreign header)
    // runs every step from the first, each of which finds its work done or does it.
    for (int32_t n = std::max(version, 0) + 1; n <= kSchemaVersion; ++n) {
      run_schema_step(db, n);
      set_user_version(db, n);
      LD_LOG_INFO("Migration to v{} completed", n);
    }
    tx.commit();
  }
  // The repairs are idempotent; one transaction makes a long back-fill of an old file one flush.
  sqlite::Transaction tx(db, sqlite::Transaction::Mode::Immediate);
  run_startup_repairs(db);
  tx.commit();
}

void init_schema(sqlite::Pool& main_pool) {
  auto connection = main_pool.acquire();
  init_schema(*connection);
}

}  // namespace lumadrift::app
