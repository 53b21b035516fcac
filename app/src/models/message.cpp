#include "app/src/models/message.h"

namespace lumadrift::app::models {

const RecordSchema& record_schema(const Message*) {
  using R = Message;
  static const FieldDef fields[] = {
      field<&R::id>("id"),
      field<&R::conversation_id>("conversation_id"),
      field<&R::parent_id>("parent_id"),
      field<&R::sender_type>("sender_type"),
      field<&R::sender_id>("sender_id"),
      field<&R::content>("content"),
      field<&R::tokens>("tokens"),
      field<&R::created_at>("created_at"),
  };
  static const RecordSchema schema{"Message", fields};
  return schema;
}

const RecordSchema& record_schema(const SiblingGroup*) {
  using R = SiblingGroup;
  static const FieldDef fields[] = {
      field<&R::parent_id>("parent_id"),
      field<&R::message_ids>("message_ids"),
  };
  static const RecordSchema schema{"SiblingGroup", fields};
  return schema;
}

const RecordSchema& record_schema(const CreateMessageRequest*) {
  using R = CreateMessageRequest;
  static const FieldDef fields[] = {
      field<&R::conversation_id>("conversation_id"),
      field<&R::parent_id>("parent_id"),
      field<&R::sender_type>("sender_type"),
      field<&R::sender_id>("sender_id"),
      field<&R::content>("content"),
      field<&R::tokens>("tokens"),
  };
  static const RecordSchema schema{"CreateMessageRequest", fields};
  return schema;
}

const RecordSchema& record_schema(const MessageResources*) {
  using R = MessageResources;
  static const FieldDef fields[] = {
      field<&R::attachments>("attachments"),
      field<&R::contexts>("contexts"),
      field<&R::steps>("steps"),
  };
  static const RecordSchema schema{"MessageResources", fields};
  return schema;
}

const RecordSchema& record_schema(const MessageSearchResult*) {
  using R = MessageSearchResult;
  static const FieldDef fields[] = {
      field<&R::message_id>("message_id"),
      field<&R::conversation_id>("conversation_id"),
      field<&R::conversation_title>("conversation_title"),
      field<&R::sender_type>("sender_type"),
      field<&R::content_snippet>("content_snippet"),
      field<&R::created_at>("created_at"),
  };
  static const RecordSchema schema{"MessageSearchResult", fields};
  return schema;
}

const RecordSchema& record_schema(const ConversationSearchResult*) {
  using R = ConversationSearchResult;
  static const FieldDef fields[] = {
      field<&R::id>("id"),
      field<&R::title>("title"),
      field<&R::updated_at>("updated_at"),
      field<&R::last_message>("last_message"),
  };
  static const RecordSchema schema{"ConversationSearchResult", fields};
  return schema;
}

const RecordSchema& record_schema(const SearchResults*) {
  using R = SearchResults;
  static const FieldDef fields[] = {
      field<&R::messages>("messages"),
      field<&R::conversations>("conversations"),
      field<&R::total_message_count>("total_message_count"),
      field<&R::search_time_ms>("search_time_ms"),
  };
  static const RecordSchema schema{"SearchResults", fields};
  return schema;
}

}  // namespace lumadrift::app::models
