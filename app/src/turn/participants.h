#pragma once
// Keeps a conversation's participant list up to date for one turn: the local user, and the model or
// the assistant that answers. Participants are only ever added, so a conversation collects every
// model and assistant that has answered in it. Runs on the turn's task (blocking store calls) and
// never fails its caller: each problem is logged and only its step is skipped.

#include <optional>
#include <string>
#include <string_view>

#include "app/src/db/database.h"

namespace lumadrift::app::chat {

// `model_id` and `assistant_id` are database ids of the turn's model row and assistant row. A turn
// with an assistant adds the assistant, never its model.
void ensure_participants(const Database& db, std::string_view conversation_id,
                         const std::optional<std::string>& model_id, const std::optional<std::string>& assistant_id);

void add_self_user_participant(const Database& db, std::string_view conversation_id);
void add_model_participant(const Database& db, std::string_view conversation_id, const std::string& model_id);
void add_assistant_participant(const Database& db, std::string_view conversation_id, const std::string& assistant_id);

}  // namespace lumadrift::app::chat
