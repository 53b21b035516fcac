#pragma once
// The steps of the chat commands that tests reach directly.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/models/chat_input.h"
#include "app/src/models/message.h"
#include "app/src/state/app_state.h"
#include "app/src/turn/participants.h"

namespace lumadrift::app {

// The bytes of the attachments as received: base64 and content texts counted as text.
uint64_t attachment_payload_bytes(const std::optional<std::vector<models::ImageAttachmentInput>>& images,
                                  const std::optional<std::vector<models::FileAttachmentInput>>& files);
// Refuses more than 200 MiB with "Attachments are too large to send ({} MB, limit {} MB). ...".
void check_attachment_size(const std::optional<std::vector<models::ImageAttachmentInput>>& images,
                           const std::optional<std::vector<models::FileAttachmentInput>>& files);
// A fresh UUID v7, or the given id when it is a UUID in any standard form (kept as sent);
// "Invalid message id: {}" otherwise.
std::string resolve_message_id(const std::optional<std::string>& message_id);
// Stores the user message under the active leaf, or beside `sibling_of`, with the participants the
// conversation lacks in the same commit.
models::Message save_user_message(const AppState& state, const std::string& conversation_id, const std::string& content,
                                  const std::optional<std::string>& sibling_of, const std::string& message_id,
                                  const std::vector<chat::ParticipantToAdd>& participants = {});
// The stored user message a regenerate answers: the message itself, or the parent of a reply.
models::Message regenerate_parent(const AppState& state, const std::string& conversation_id,
                                  const std::string& message_id);

}  // namespace lumadrift::app
