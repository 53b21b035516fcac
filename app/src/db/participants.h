#pragma once
// Who takes part in a conversation (rows of conversation_participants), the summary the user
// interface shows with names and avatars, and the look-ups of conversations by participant, preset
// or prompt. The `Database` methods live in participants.cpp.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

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
