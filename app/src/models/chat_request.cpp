/*
 * Maps the camelCase argument objects of the two chat commands onto request structs, with one
 * static key table for each struct. The attachments and sampling overrides among the members are
 * records themselves, and their own record_schema overloads supply the inner keys.
 */
#include "app/src/models/chat_request.h"

namespace lumadrift::app::models {

// The pointer is an unnamed tag that selects the overload by its type; it is never read, so a null
// pointer of the right type will do.
const RecordSchema& record_schema(const SendMessageRequest*) {
  using R = SendMessageRequest;
  // Inside `parameterOverrides` the naming changes, because the inner record has snake_case keys:
  // {"parameterOverrides":{"max_tokens":256}}.
  static const FieldDef fields[] = {
      field<&R::conversation_id>("conversationId"),
      field<&R::content>("content"),
      field<&R::provider>("provider"),
      field<&R::model>("model"),
      field<&R::api_key>("apiKey"),
      field<&R::base_url>("baseUrl"),
      field<&R::api_style>("apiStyle"),
      field<&R::system_prompt>("systemPrompt"),
      field<&R::user_prompt>("userPrompt"),
      field<&R::model_db_id>("modelDbId"),
      field<&R::assistant_db_id>("assistantDbId"),
      field<&R::sibling_of_message_id>("siblingOfMessageId"),
      field<&R::message_id>("messageId"),
      field<&R::include_history>("includeHistory"),
      field<&R::search_enabled>("searchEnabled"),
      field<&R::use_provider_defaults>("useProviderDefaults"),
      field<&R::disable_tools>("disableTools"),
      field<&R::urls_to_fetch>("urlsToFetch"),
      field<&R::reuse_fetch_result_ids>("reuseFetchResultIds"),
      field<&R::reuse_attachment_ids>("reuseAttachmentIds"),
      field<&R::images>("images"),
      field<&R::files>("files"),
      field<&R::parameter_overrides>("parameterOverrides"),
      field<&R::context_message_count>("contextMessageCount"),
  };
  static const RecordSchema schema{"SendMessageRequest", fields};
  return schema;
}

const RecordSchema& record_schema(const RegenerateMessageRequest*) {
  using R = RegenerateMessageRequest;
  // Each of these keys also stands in the send table with the same spelling. `messageId` is a
  // plain string here but optional there, since regenerating has to start from a stored message.
  static const FieldDef fields[] = {
      field<&R::conversation_id>("conversationId"),
      field<&R::message_id>("messageId"),
      field<&R::provider>("provider"),
      field<&R::model>("model"),
      field<&R::api_key>("apiKey"),
      field<&R::base_url>("baseUrl"),
      field<&R::api_style>("apiStyle"),
      field<&R::system_prompt>("systemPrompt"),
      field<&R::user_prompt>("userPrompt"),
      field<&R::model_db_id>("modelDbId"),
      field<&R::assistant_db_id>("assistantDbId"),
      field<&R::parameter_overrides>("parameterOverrides"),
      field<&R::context_message_count>("contextMessageCount"),
      field<&R::use_provider_defaults>("useProviderDefaults"),
      field<&R::disable_tools>("disableTools"),
  };
  static const RecordSchema schema{"RegenerateMessageRequest", fields};
  return schema;
}

}  // namespace lumadrift::app::models
