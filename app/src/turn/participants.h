#pragma once
// Keeps a conversation's participant list up to date for one turn: the local user, and the model or
// the assistant that answers. Participants are only ever added, so a conversation collects every
// model and assistant that has answered in it. Runs on the turn's task (blocking store calls) and
// never fails its caller: each problem is logged and only its step is skipped.
//
// The send reads what is missing before it writes, and adds it in the user message's own commit.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/models/conversation.h"
#include "platform/sqlite/forward.h"

namespace lumadrift::app::chat {

// A participant the conversation lacks, with how the log names it once added.
struct ParticipantToAdd {
  models::CreateConversationParticipantRequest request;
  std::string added;
};

// `model_id` and `assistant_id` are database ids of the turn's model row and assistant row. A turn
// with an assistant adds the assistant, never its model.
std::vector<ParticipantToAdd> missing_participants(const Database& db, std::string_view conversation_id,
                                                   const std::optional<std::string>& model_id,
                                                   const std::optional<std::string>& assistant_id);
// Inserts them on `writer` (in its transaction, if it has one); a refused row is logged and skipped.
void add_participants(sqlite::Connection& writer, const std::vector<ParticipantToAdd>& participants);
// Both, the rows added on a connection of their own.
void ensure_participants(const Database& db, std::string_view conversation_id,
                         const std::optional<std::string>& model_id, const std::optional<std::string>& assistant_id);

std::optional<ParticipantToAdd> self_user_participant(const Database& db, std::string_view conversation_id);
std::optional<ParticipantToAdd> model_participant(const Database& db, std::string_view conversation_id,
                                                  const std::string& model_id);
std::optional<ParticipantToAdd> assistant_participant(const Database& db, std::string_view conversation_id,
                                                      const std::string& assistant_id);

}  // namespace lumadrift::app::chat
