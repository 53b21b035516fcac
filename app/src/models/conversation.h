#pragma once
// Conversations and their participants.

#include <optional>
#include <string>

#include "app/src/models/record.h"

namespace lumadrift::app::models {

struct Conversation {
  std::string id;
  std::string title;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> active_message_id;  // omitted when absent
  std::optional<std::string> last_message;       // omitted when absent: preview of the shown branch
};
const RecordSchema& record_schema(const Conversation*);

struct ConversationParticipant {
  std::string id;
  std::string conversation_id;
  std::string participant_type;
  std::optional<std::string> participant_id;
  std::optional<std::string> display_name;
  std::string role;
  std::string status;
  std::string joined_at;
  std::optional<std::string> left_at;
  std::optional<std::string> last_read_at;
  std::optional<std::string> metadata;
};
const RecordSchema& record_schema(const ConversationParticipant*);

// An active member other than the current user, as the user interface shows it.
struct ParticipantSummary {
  std::string participant_type;
  std::optional<std::string> participant_id;
  std::string display_name;
  std::string avatar_type;
  std::optional<std::string> avatar_bg;
  std::optional<std::string> avatar_text;
  std::optional<std::string> avatar_image_path;
  std::optional<std::string> avatar_image_url;
};
const RecordSchema& record_schema(const ParticipantSummary*);

struct CreateConversationRequest {
  std::optional<std::string> id;  // defaults to absent, also in the array form
  std::string title;
};
const RecordSchema& record_schema(const CreateConversationRequest*);

struct CreateConversationParticipantRequest {
  std::string conversation_id;
  std::string participant_type;
  std::optional<std::string> participant_id;
  std::optional<std::string> display_name;
};
const RecordSchema& record_schema(const CreateConversationParticipantRequest*);

}  // namespace lumadrift::app::models
