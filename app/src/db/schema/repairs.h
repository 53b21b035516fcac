#pragma once
// Idempotent repairs run on the main file at every start, after the numbered steps: each makes sure a
// column or index is present and adds it when it is missing. On a current file none changes anything.

#include <string_view>

#include "platform/sqlite/forward.h"

namespace lumadrift::app {

// True when the table has a column of exactly this name (byte for byte).
bool has_column(sqlite::Connection& db, std::string_view table, std::string_view column);
// Adds the column with the declaration when it is missing; true when it was added.
bool add_column_if_missing(sqlite::Connection& db, std::string_view table, std::string_view column,
                           std::string_view declaration);

void ensure_enabled_skill_ids_column(sqlite::Connection& db);
void ensure_working_directory_column(sqlite::Connection& db);
void ensure_permission_mode_column(sqlite::Connection& db);
void ensure_api_style_column(sqlite::Connection& db);
void ensure_auth_token_column(sqlite::Connection& db);
void ensure_tool_call_id_column(sqlite::Connection& db);
// The natural-key unique indexes of the two link tables. Duplicate link rows left by old files are
// removed first (the live row is kept, else the oldest), so such a file still opens.
void ensure_natural_key_unique_indexes(sqlite::Connection& db);
void ensure_conversation_timestamps(sqlite::Connection& db);
void ensure_search_result_items_column(sqlite::Connection& db);
// `parent_id`, `active_message_id`, their index, and the chaining of legacy conversations.
void ensure_message_tree_columns(sqlite::Connection& db);
// Chains the live messages of each live conversation that has no active message and in which no
// live message has a parent (a file from before the message tree), oldest first, and makes the
// newest the active message. Conversations written as trees are never touched.
void backfill_conversation_trees(sqlite::Connection& db);
void ensure_skill_files_manifest_column(sqlite::Connection& db);

// All eleven, in order.
void run_startup_repairs(sqlite::Connection& db);

}  // namespace lumadrift::app
