#pragma once
// Who takes part in a conversation (rows of conversation_participants), the summary the user
// interface shows with names and avatars, and the look-ups of conversations by participant, preset
// or prompt. The store operations (namespace db) live in participants.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/models/conversation.h"
#include "platform/sqlite/forward.h"

namespace lumadrift::app {

// Page size of the conversation-id look-ups: the default, and the bounds a given limit is held to.
inline constexpr int64_t kConversationLookupLimit = 50;

// The live participants of a conversation, by joining time.
std::vector<models::ConversationParticipant> list_participants(sqlite::Connection& db,
                                                               std::string_view conversation_id);

// Inserts a participant ("member", "active", joined now) and reads it back.
models::ConversationParticipant add_participant(sqlite::Connection& db,
                                                const models::CreateConversationParticipantRequest& req);

}  // namespace lumadrift::app

namespace lumadrift::app::db {

std::vector<models::ConversationParticipant> list_conversation_participants(const Database& db,
                                                                            std::string_view conversation_id);
models::ConversationParticipant add_conversation_participant(const Database& db,
                                                             const models::CreateConversationParticipantRequest& req);
void remove_conversation_participant(const Database& db, std::string_view id);
std::vector<models::ParticipantSummary> get_conversation_participant_summary(const Database& db,
                                                                             std::string_view conversation_id,
                                                                             std::string_view current_user_id);

// Ids of live conversations, most recently updated first, at most `limit` (default and cap 50).
std::vector<std::string> list_conversation_ids_by_participant(const Database& db, std::string_view participant_type,
                                                              std::string_view participant_id,
                                                              std::optional<int64_t> limit);
std::vector<std::string> list_conversation_ids_by_preset(const Database& db, std::string_view preset_id,
                                                         std::optional<int64_t> limit);
std::vector<std::string> list_conversation_ids_by_prompt(const Database& db, std::string_view prompt_id,
                                                         std::optional<int64_t> limit);

}  // namespace lumadrift::app::db
