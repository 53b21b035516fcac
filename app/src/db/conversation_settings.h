#pragma once
// A conversation's own settings (at most one row of conversation_settings per conversation): how
// sampling parameters are chosen, the system and user prompt, the enabled tools and skills, the
// working folder and the permission mode. Without a live row a conversation reads defaults computed
// from the global configuration. The `Database` methods live in conversation_settings.cpp.

#include <string>
#include <string_view>
#include <vector>

#include "app/src/models/conversation_settings.h"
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
