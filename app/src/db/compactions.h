#pragma once
// Compaction records: a summary (or image archive) that stands for a conversation's older messages
// from `first_kept_message_id` back. Readers take the newest live row of a conversation. The
// store operations (namespace db) live in compactions.cpp.

#include <optional>
#include <string_view>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/models/compaction.h"
#include "platform/sqlite/forward.h"

namespace lumadrift::app {

// Tombstones the live compactions of a conversation, blanking the summary and the archive so that
// the content of deleted messages stays neither readable nor synced.
void tombstone_compactions_of_conversation(sqlite::Connection& db, std::string_view now,
                                           std::string_view conversation_id);

}  // namespace lumadrift::app

namespace lumadrift::app::db {

models::Compaction create_compaction(const Database& db, const models::CreateCompactionRequest& req);
std::optional<models::Compaction> latest_active_compaction(const Database& db, std::string_view conversation_id);
// The live compactions of a conversation, oldest first (the order in which each continues the last).
std::vector<models::Compaction> list_active_compactions(const Database& db, std::string_view conversation_id);

}  // namespace lumadrift::app::db
