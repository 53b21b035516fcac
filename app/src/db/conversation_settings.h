#pragma once
// A conversation's own settings (at most one row of conversation_settings per conversation): how
// sampling parameters are chosen, the system and user prompt, the enabled tools and skills, the
// working folder and the permission mode. Without a live row a conversation reads defaults computed
// from the global configuration. The store operations (namespace db) live in conversation_settings.cpp.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/models/conversation_settings.h"
#include "app/src/models/provider.h"
#include "platform/sqlite/forward.h"

namespace lumadrift::app {

// Settings key of the global default permission mode.
inline constexpr std::string_view kDefaultPermissionModeKey = "default_permission_mode";

// The effective settings of a conversation read on one connection: the live row, or the defaults.
models::ConversationSettings effective_conversation_settings(sqlite::Connection& db, std::string_view conversation_id);

// Writes `settings` as the conversation's row (insert, or revive and overwrite a tombstoned one).
void upsert_conversation_settings(sqlite::Connection& db, const models::ConversationSettings& settings);

// The ids enabled globally: enabled "mcp" tools, then enabled "builtin" tools (each newest first),
// and the enabled skills (by source, then name).
std::vector<std::string> globally_enabled_tool_ids(sqlite::Connection& db);
std::vector<std::string> globally_enabled_skill_ids(sqlite::Connection& db);

}  // namespace lumadrift::app

namespace lumadrift::app::db {

// The live row, or defaults from the global enables and the default permission mode.
models::ConversationSettings get_conversation_settings(const Database& db, std::string_view conversation_id);

// Merges the request into the effective settings and stores them, in one transaction.
models::ConversationSettings update_conversation_settings(const Database& db, std::string_view conversation_id,
                                                          const models::UpdateConversationSettingsRequest& req);
models::PermissionMode default_permission_mode(const Database& db);
models::ConversationSettings reset_tools_and_skills_to_global(const Database& db, std::string_view conversation_id);
void delete_conversation_settings(const Database& db, std::string_view conversation_id);

// The preset the conversation uses (selected, and neither provider defaults nor custom values).
std::optional<models::ModelParameterPreset> get_active_conversation_preset(const Database& db,
                                                                           std::string_view conversation_id);
models::ConversationSettings row_to_conversation_settings(const sqlite::Statement& row,
                                                          models::PermissionMode fallback);

}  // namespace lumadrift::app::db
