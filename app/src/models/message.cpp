/*
 * Turns messages, their resources and search results into JSON in two ways: key tables for the
 * general record code, and a hand-written writer for lists of messages. The writer bypasses the
 * Message table, so the two have to be kept in step: a field added to Message must go into both,
 * or a list would differ from the same records written through the schema.
 */
#include "app/src/models/message.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumadrift::app::models {

namespace {

// Appends `text` as a quoted JSON string. When the first writer returns false, the fallback
// appends a complete string of its own, so it relies on the failed attempt having left nothing in
// `out`.
void append_text(std::string& out, std::string_view text) {
  // The replace handler writes U+FFFD for invalid bytes, where nlohmann's default strict handler
  // would throw; -1 keeps the output compact and `false` leaves non-ASCII characters unescaped.
  if (!write_utf8_json_string(out, text))
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text)
    append_text(out, *text);
  else
    out += "null";
}

}  // namespace

void write_message_list_json(std::string& out, const std::vector<Message>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    const Message& m = list[i];
    // The comma goes before each element but the first, so an empty list gives [] and no comma
    // trails the last message.
    if (i > 0) out += ',';
    // Keys follow in sorted order, not in the order of the Message table, to match the dumped
    // value tree: "content" precedes "conversation_id" because 't' sorts before 'v'. A new key has
    // to be put at its sorted place.
    out += "{\"content\":";
    append_text(out, m.content);
    out += ",\"conversation_id\":";
    append_optional_text(out, m.conversation_id);
    out += ",\"created_at\":";
    append_text(out, m.created_at);
    out += ",\"id\":";
    append_text(out, m.id);
    out += ",\"parent_id\":";
    append_optional_text(out, m.parent_id);
    out += ",\"sender_id\":";
    append_optional_text(out, m.sender_id);
    out += ",\"sender_type\":";
    append_text(out, m.sender_type);
    out += ",\"tokens\":";
    // Tests presence, not value: a count of 0 is written as 0, and only a missing one as null.
    if (m.tokens)
      fmt::format_to(std::back_inserter(out), "{}", *m.tokens);
    else
      out += "null";
    out += '}';
  }
  out += ']';
}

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
  // `last_message` has no omit flag, so unlike in Conversation its key stays when the value is
  // absent.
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
  // `partial` may be missing from the input and then keeps its default of false.
  static const FieldDef fields[] = {
      field<&R::messages>("messages"),
      field<&R::conversations>("conversations"),
      field<&R::total_message_count>("total_message_count"),
      field<&R::search_time_ms>("search_time_ms"),
      field<&R::partial>("partial", kDefault),
  };
  static const RecordSchema schema{"SearchResults", fields};
  return schema;
}

}  // namespace lumadrift::app::models
