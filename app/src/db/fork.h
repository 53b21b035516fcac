#pragma once
// Forking: a new conversation from the path root..message of another, with each message's child
// rows, the participants and the effective settings.

#include <string_view>

#include "app/src/db/database.h"
#include "app/src/models/conversation.h"

namespace lumadrift::app::db {

// a new conversation from the path root..message, with each message's child
// rows, the participants and the effective settings.
models::Conversation fork_conversation(const Database& db, std::string_view conversation_id,
                                       std::string_view message_id);
void copy_message_children(const Database& db, std::string_view source_message_id, std::string_view new_message_id,
                           std::string_view now);

}  // namespace lumadrift::app::db
