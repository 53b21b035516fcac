/*
 * Describes conversations, their participants and the requests that create them to the record
 * code, as tables pairing members with snake_case keys. Each overload builds its table on the
 * first call and returns the same object from then on. Initialization of function-local statics is
 * thread-safe, so first calls may come from several threads at once.
 */
#include "app/src/models/conversation.h"

namespace lumadrift::app::models {

const RecordSchema& record_schema(const Conversation*) {
  using R = Conversation;
  // The two optional members are flagged kOmitWhenAbsent: a conversation with no `last_message` is
  // written without that key rather than with null.
  static const FieldDef fields[] = {
      field<&R::id>("id"),
      field<&R::title>("title"),
      field<&R::created_at>("created_at"),
      field<&R::updated_at>("updated_at"),
      field<&R::active_message_id>("active_message_id", kOmitWhenAbsent),
      field<&R::last_message>("last_message", kOmitWhenAbsent),
  };
  static const RecordSchema schema{"Conversation", fields};
  return schema;
}

const RecordSchema& record_schema(const ConversationParticipant*) {
  using R = ConversationParticipant;
  // The optional members here, such as `left_at`, have no omit flag, so their keys are not dropped
  // the way Conversation's are.
  static const FieldDef fields[] = {
      field<&R::id>("id"),
      field<&R::conversation_id>("conversation_id"),
      field<&R::participant_type>("participant_type"),
      field<&R::participant_id>("participant_id"),
      field<&R::display_name>("display_name"),
      field<&R::role>("role"),
      field<&R::status>("status"),
      field<&R::joined_at>("joined_at"),
      field<&R::left_at>("left_at"),
      field<&R::last_read_at>("last_read_at"),
      field<&R::metadata>("metadata"),
  };
  static const RecordSchema schema{"ConversationParticipant", fields};
  return schema;
}

const RecordSchema& record_schema(const ParticipantSummary*) {
  using R = ParticipantSummary;
  static const FieldDef fields[] = {
      field<&R::participant_type>("participant_type"),
      field<&R::participant_id>("participant_id"),
      field<&R::display_name>("display_name"),
      field<&R::avatar_type>("avatar_type"),
      field<&R::avatar_bg>("avatar_bg"),
      field<&R::avatar_text>("avatar_text"),
      field<&R::avatar_image_path>("avatar_image_path"),
      field<&R::avatar_image_url>("avatar_image_url"),
  };
  static const RecordSchema schema{"ParticipantSummary", fields};
  return schema;
}

const RecordSchema& record_schema(const CreateConversationRequest*) {
  using R = CreateConversationRequest;
  // kDefault lets a caller leave out `id`, which then stays nullopt; `title` has no such flag.
  static const FieldDef fields[] = {
      field<&R::id>("id", kDefault),
      field<&R::title>("title"),
  };
  static const RecordSchema schema{"CreateConversationRequest", fields};
  return schema;
}

const RecordSchema& record_schema(const CreateConversationParticipantRequest*) {
  using R = CreateConversationParticipantRequest;
  // `role`, `status` and `joined_at` of the full participant record are not among these keys, so a
  // request cannot set them through this table.
  static const FieldDef fields[] = {
      field<&R::conversation_id>("conversation_id"),
      field<&R::participant_type>("participant_type"),
      field<&R::participant_id>("participant_id"),
      field<&R::display_name>("display_name"),
  };
  static const RecordSchema schema{"CreateConversationParticipantRequest", fields};
  return schema;
}

}  // namespace lumadrift::app::models
