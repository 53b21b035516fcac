#pragma once
// The conversation rows: create, read with the preview of the last message, list, rename, delete
// (a soft delete over everything the conversation owns) and the start-up sweep of translation
// scratch conversations. The `Database` methods live in conversations.cpp.

#include <optional>
#include <string>
#include <string_view>

#include "app/src/models/conversation.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/forward.h"

namespace lumadrift::app {

// Title of the scratch conversations the translation view uses; the list never shows them and the
// start-up sweep deletes them.
inline constexpr std::string_view kTranslationScratchTitle = "__translation__";

// Parses a UUID written as 32 hex digits, hyphenated 8-4-4-4-12, hyphenated inside braces, or
// hyphenated after "urn:uuid:" (hex digits of either case). Throws Error with the reason.
UuidBytes parse_uuid_any_form(std::string_view text);

// One live conversation with its preview, or nullopt.
std::optional<models::Conversation> get_live_conversation(sqlite::Connection& db, std::string_view id);

// Inserts a conversation row (no read-back): `id` canonical, both times `now`.
void insert_conversation(sqlite::Connection& db, std::string_view id, std::string_view title, std::string_view now);

}  // namespace lumadrift::app
