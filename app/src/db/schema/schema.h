#pragma once
// The tables of the main database file and the statements that create them.
//
// The schema is changed only by numbered steps (migrations.h); these are the table statements that
// the steps run. Every statement uses IF NOT EXISTS, so running one again changes nothing. The
// shapes are those of the current version except for the `updated_at`/`deleted_at` columns that
// step 11 appends to the tables created before it.

#include <cstdint>
#include <string_view>

#include "platform/sqlite/forward.h"

namespace lumadrift::app {

// The schema version a fully migrated main file records in its user_version.
inline constexpr int32_t kSchemaVersion = 18;

// Step 1: every base table and index of version 1, in dependency order.
void migrate_v0_to_v1(sqlite::Connection& db);
// The five process-step tables, each followed by its index on message_id.
void create_steps_table(sqlite::Connection& db);
// `skills` (UNIQUE(name, source)) and `assistant_skills`.
void create_skills_table(sqlite::Connection& db);
// "PRAGMA user_version = {}" (a pragma takes no bound parameters).
void set_user_version(sqlite::Connection& db, int32_t version);
int32_t read_user_version(sqlite::Connection& db);

// Statements used by more than one step.
namespace sql {
extern const std::string_view kCreateConversationSettings;
extern const std::string_view kCreateMeta;
extern const std::string_view kCreateCompactions;
extern const std::string_view kCreateCompactionsIndex;
extern const std::string_view kCreateMessagesFts;
extern const std::string_view kCreateMessagesParentIndex;
extern const std::string_view kCreateMessageAttachmentsUnique;
extern const std::string_view kCreateMessageContextsUnique;
}  // namespace sql

}  // namespace lumadrift::app
