/*
 * Describes the JSON shape of the event payloads and checks a payload against the shape declared
 * for its event. Each record_schema overload ties the JSON keys of one struct to its members, and
 * each enum_names overload lists the texts of one enum. The event table in core_events points at
 * the describe functions of these types, and payload_mismatch goes from an event name through that
 * table to the matching schema. A key added or renamed here therefore changes what
 * payload_mismatch accepts for each event that uses the record.
 */
#include "app/src/events/event_payloads.h"

#include <nlohmann/json.hpp>

#include "app/src/events/event_emitter.h"

namespace lumadrift::app::events {

using models::field;
using models::FieldDef;
using models::RecordSchema;

// The pointer parameter has no name and is not read; its type alone picks the overload, so a null
// pointer of the right type will do. The array is static because the returned span only refers to
// it and would dangle if the array ended with the call.
std::span<const std::string_view> enum_names(const TurnWarningKind*) {
  static constexpr std::string_view kNames[] = {"model_no_vision", "reply_steps_not_saved"};
  return kNames;
}

std::span<const std::string_view> enum_names(const AutoReviewDecisionKind*) {
  static constexpr std::string_view kNames[] = {"allowed", "denied", "failed", "jail_denied", "override"};
  return kNames;
}

std::span<const std::string_view> enum_names(const ElicitationMode*) {
  static constexpr std::string_view kNames[] = {"url", "form"};
  return kNames;
}

std::span<const std::string_view> enum_names(const AttachmentProcessingStatus*) {
  static constexpr std::string_view kNames[] = {"success", "failed"};
  return kNames;
}

// The pattern for all the schemas below: both objects are static, built once on the first call,
// and the returned reference stays valid for the rest of the program. The field array comes first
// because the schema is built from it.
const RecordSchema& record_schema(const McpToolsChanged*) {
  static const FieldDef fields[] = {
      field<&McpToolsChanged::server_id>("server_id"),
      field<&McpToolsChanged::server_name>("server_name"),
      field<&McpToolsChanged::tool_count>("tool_count"),
  };
  // payload_mismatch finds a record by comparing this name with the text of the described type, so
  // each schema needs a name of its own.
  static const RecordSchema schema{"McpToolsChanged", fields};
  return schema;
}

// Shared by chat-stream and chat-stream-reasoning. A key added here is expected in both.
const RecordSchema& record_schema(const TurnText*) {
  static const FieldDef fields[] = {
      field<&TurnText::conversation_id>("conversation_id"),
      field<&TurnText::content>("content"),
  };
  static const RecordSchema schema{"TurnText", fields};
  return schema;
}

// The flag on the last two keys lets them be missing only where the member is optional as well;
// payload_mismatch asks for both. The conversation and the message have no flag, so their keys
// must be there.
const RecordSchema& record_schema(const TurnComplete*) {
  static const FieldDef fields[] = {
      field<&TurnComplete::conversation_id>("conversation_id"),
      field<&TurnComplete::message>("message"),
      field<&TurnComplete::cancelled>("cancelled", models::kOmitWhenAbsent),
      field<&TurnComplete::error>("error", models::kOmitWhenAbsent),
  };
  static const RecordSchema schema{"TurnComplete", fields};
  return schema;
}

// Used for reasoning-started and generation-stopped, which say nothing beyond the conversation
// they belong to.
const RecordSchema& record_schema(const TurnEvent*) {
  static const FieldDef fields[] = {
      field<&TurnEvent::conversation_id>("conversation_id"),
  };
  static const RecordSchema schema{"TurnEvent", fields};
  return schema;
}

const RecordSchema& record_schema(const ToolCallStarted*) {
  static const FieldDef fields[] = {
      field<&ToolCallStarted::conversation_id>("conversation_id"),
      field<&ToolCallStarted::tool_call_id>("tool_call_id"),
      field<&ToolCallStarted::tool_name>("tool_name"),
      field<&ToolCallStarted::tool_input>("tool_input"),
  };
  static const RecordSchema schema{"ToolCallStarted", fields};
  return schema;
}

// Repeats the four keys of ToolCallStarted and adds the output, so a listener can show a finished
// call without having kept the start event.
const RecordSchema& record_schema(const ToolCallCompleted*) {
  static const FieldDef fields[] = {
      field<&ToolCallCompleted::conversation_id>("conversation_id"),
      field<&ToolCallCompleted::tool_call_id>("tool_call_id"),
      field<&ToolCallCompleted::tool_name>("tool_name"),
      field<&ToolCallCompleted::tool_input>("tool_input"),
      field<&ToolCallCompleted::tool_output>("tool_output"),
  };
  static const RecordSchema schema{"ToolCallCompleted", fields};
  return schema;
}

// Has its own record rather than reusing TurnText: the key is image_url, and a payload with
// "content" would be reported as holding an unknown key.
const RecordSchema& record_schema(const TurnImage*) {
  static const FieldDef fields[] = {
      field<&TurnImage::conversation_id>("conversation_id"),
      field<&TurnImage::image_url>("image_url"),
  };
  static const RecordSchema schema{"TurnImage", fields};
  return schema;
}

// Unlike in TurnComplete, the error key carries no flag here and must be present.
const RecordSchema& record_schema(const TurnError*) {
  static const FieldDef fields[] = {
      field<&TurnError::conversation_id>("conversation_id"),
      field<&TurnError::error>("error"),
  };
  static const RecordSchema schema{"TurnError", fields};
  return schema;
}

// One record covers the different warnings. The conversation and the warning are required, while
// the four keys after them carry the flag and may be left out when optional. Which extra key goes
// with which warning is not expressed here, nor does payload_mismatch compare it.
const RecordSchema& record_schema(const TurnWarning*) {
  static const FieldDef fields[] = {
      field<&TurnWarning::conversation_id>("conversation_id"),
      field<&TurnWarning::warning>("warning"),
      field<&TurnWarning::images>("images", models::kOmitWhenAbsent),
      field<&TurnWarning::annotated>("annotated", models::kOmitWhenAbsent),
      field<&TurnWarning::message_id>("message_id", models::kOmitWhenAbsent),
      field<&TurnWarning::count>("count", models::kOmitWhenAbsent),
  };
  static const RecordSchema schema{"TurnWarning", fields};
  return schema;
}

const RecordSchema& record_schema(const ConversationTitled*) {
  static const FieldDef fields[] = {
      field<&ConversationTitled::conversation_id>("conversation_id"),
      field<&ConversationTitled::title>("title"),
  };
  static const RecordSchema schema{"ConversationTitled", fields};
  return schema;
}

// Shared by permission-resolved, ask-user-resolved and mcp-elicitation-resolved. A conversation_id
// in one of those payloads would be reported as an unknown key; adding it here without the flag
// would demand it of all three.
const RecordSchema& record_schema(const RequestEnded*) {
  static const FieldDef fields[] = {
      field<&RequestEnded::request_id>("request_id"),
  };
  static const RecordSchema schema{"RequestEnded", fields};
  return schema;
}

// None of these fields carries the flag, so a decision has to bring every key. One without a value
// is sent as null, since a null still counts as present.
const RecordSchema& record_schema(const AutoReviewDecided*) {
  static const FieldDef fields[] = {
      field<&AutoReviewDecided::conversation_id>("conversation_id"),
      field<&AutoReviewDecided::tool_call_id>("tool_call_id"),
      field<&AutoReviewDecided::decision_id>("decision_id"),
      field<&AutoReviewDecided::kind>("kind"),
      field<&AutoReviewDecided::tool_name>("tool_name"),
      field<&AutoReviewDecided::subject>("subject"),
      field<&AutoReviewDecided::risk_level>("risk_level"),
      field<&AutoReviewDecided::user_authorization>("user_authorization"),
      field<&AutoReviewDecided::rationale>("rationale"),
      field<&AutoReviewDecided::duration_ms>("duration_ms"),
      field<&AutoReviewDecided::suggest_mode_switch>("suggest_mode_switch"),
  };
  static const RecordSchema schema{"AutoReviewDecided", fields};
  return schema;
}

// Has no entry of its own in the event table; options travel inside the questions of an
// ask-user-requested event.
const RecordSchema& record_schema(const AskUserOptionView*) {
  static const FieldDef fields[] = {
      field<&AskUserOptionView::id>("id"),
      field<&AskUserOptionView::label>("label"),
      field<&AskUserOptionView::description>("description"),
      field<&AskUserOptionView::recommended>("recommended"),
  };
  static const RecordSchema schema{"AskUserOptionView", fields};
  return schema;
}

const RecordSchema& record_schema(const AskUserQuestionView*) {
  static const FieldDef fields[] = {
      field<&AskUserQuestionView::id>("id"),           field<&AskUserQuestionView::question>("question"),
      field<&AskUserQuestionView::header>("header"),   field<&AskUserQuestionView::multi>("multi"),
      field<&AskUserQuestionView::options>("options"),
  };
  static const RecordSchema schema{"AskUserQuestionView", fields};
  return schema;
}

// payload_mismatch compares the keys of this outer object and does not go down into the questions,
// so their keys are not compared there.
const RecordSchema& record_schema(const AskUserRequested*) {
  static const FieldDef fields[] = {
      field<&AskUserRequested::request_id>("request_id"),
      field<&AskUserRequested::conversation_id>("conversation_id"),
      field<&AskUserRequested::questions>("questions"),
  };
  static const RecordSchema schema{"AskUserRequested", fields};
  return schema;
}

// The address, the form's schema and the conversation may be left out when absent, whereas
// field_order has no flag and must be sent in both modes, "url" as well as "form".
const RecordSchema& record_schema(const ElicitationRequested*) {
  static const FieldDef fields[] = {
      field<&ElicitationRequested::request_id>("request_id"),
      field<&ElicitationRequested::server_name>("server_name"),
      field<&ElicitationRequested::message>("message"),
      field<&ElicitationRequested::mode>("mode"),
      field<&ElicitationRequested::url>("url", models::kOmitWhenAbsent),
      field<&ElicitationRequested::schema>("schema", models::kOmitWhenAbsent),
      field<&ElicitationRequested::field_order>("field_order"),
      field<&ElicitationRequested::conversation_id>("conversation_id", models::kOmitWhenAbsent),
  };
  static const RecordSchema schema{"ElicitationRequested", fields};
  return schema;
}

// Not the payload of an event in the table, so payload_mismatch does not look up this record by
// itself.
const RecordSchema& record_schema(const McpToolsLeftOut*) {
  static const FieldDef fields[] = {
      field<&McpToolsLeftOut::server_id>("server_id"),
      field<&McpToolsLeftOut::over_limit>("over_limit"),
      field<&McpToolsLeftOut::over_limit_at_least>("over_limit_at_least"),
      field<&McpToolsLeftOut::bad_name>("bad_name"),
      field<&McpToolsLeftOut::bad_schema>("bad_schema"),
  };
  static const RecordSchema schema{"McpToolsLeftOut", fields};
  return schema;
}

// The lists of tools left out and of servers not ready carry no flag: a turn with nothing to
// report there still has to send both keys.
const RecordSchema& record_schema(const McpServersConnected*) {
  static const FieldDef fields[] = {
      field<&McpServersConnected::conversation_id>("conversation_id"),
      field<&McpServersConnected::server_ids>("server_ids"),
      field<&McpServersConnected::tools_left_out>("tools_left_out"),
      field<&McpServersConnected::not_ready>("not_ready"),
  };
  static const RecordSchema schema{"McpServersConnected", fields};
  return schema;
}

const RecordSchema& record_schema(const McpAuthRequired*) {
  static const FieldDef fields[] = {
      field<&McpAuthRequired::conversation_id>("conversation_id"),
      field<&McpAuthRequired::server_id>("server_id"),
      field<&McpAuthRequired::server_name>("server_name"),
  };
  static const RecordSchema schema{"McpAuthRequired", fields};
  return schema;
}

// Progress may be reported before a total or a message is known, but without the flag both keys
// are still needed, for example as null.
const RecordSchema& record_schema(const McpToolProgress*) {
  static const FieldDef fields[] = {
      field<&McpToolProgress::conversation_id>("conversation_id"),
      field<&McpToolProgress::server_name>("server_name"),
      field<&McpToolProgress::tool_name>("tool_name"),
      field<&McpToolProgress::progress>("progress"),
      field<&McpToolProgress::total>("total"),
      field<&McpToolProgress::message>("message"),
  };
  static const RecordSchema schema{"McpToolProgress", fields};
  return schema;
}

const RecordSchema& record_schema(const AttachmentUpdate*) {
  static const FieldDef fields[] = {
      field<&AttachmentUpdate::conversation_id>("conversation_id"),
      field<&AttachmentUpdate::message_id>("message_id"),
      field<&AttachmentUpdate::completed_url>("completed_url", models::kOmitWhenAbsent),
      field<&AttachmentUpdate::attachment_id>("attachment_id", models::kOmitWhenAbsent),
  };
  static const RecordSchema schema{"AttachmentUpdate", fields};
  return schema;
}

const RecordSchema& record_schema(const AttachmentProcessingStarted*) {
  static const FieldDef fields[] = {
      field<&AttachmentProcessingStarted::conversation_id>("conversation_id"),
      field<&AttachmentProcessingStarted::message_id>("message_id"),
      field<&AttachmentProcessingStarted::urls>("urls"),
  };
  static const RecordSchema schema{"AttachmentProcessingStarted", fields};
  return schema;
}

// Answers AttachmentProcessingStarted with the same conversation and message ids. The addresses
// are not repeated; a single status stands for the whole batch.
const RecordSchema& record_schema(const AttachmentProcessingComplete*) {
  static const FieldDef fields[] = {
      field<&AttachmentProcessingComplete::conversation_id>("conversation_id"),
      field<&AttachmentProcessingComplete::message_id>("message_id"),
      field<&AttachmentProcessingComplete::status>("status"),
  };
  static const RecordSchema schema{"AttachmentProcessingComplete", fields};
  return schema;
}

// Shared by search-decision-started and search-decision-complete. The payloads look alike, so only
// the event name tells a listener which of the two it received.
const RecordSchema& record_schema(const SearchStep*) {
  static const FieldDef fields[] = {
      field<&SearchStep::conversation_id>("conversation_id"),
      field<&SearchStep::message_id>("message_id"),
  };
  static const RecordSchema schema{"SearchStep", fields};
  return schema;
}

const RecordSchema& record_schema(const SearchCompleted*) {
  static const FieldDef fields[] = {
      field<&SearchCompleted::conversation_id>("conversation_id"),
      field<&SearchCompleted::message_id>("message_id"),
      field<&SearchCompleted::search_result_id>("search_result_id"),
  };
  static const RecordSchema schema{"SearchCompleted", fields};
  return schema;
}

// Returns an empty text when the payload fits, otherwise the first mismatch found. For records it
// compares key names, not the types of the values. Unknown keys are looked for before missing
// ones, so a misspelt key is named as written: conversation-updated with "titel" gives
// "conversation-updated: key titel is not in ConversationTitled", not a note that "title" is
// missing.
std::string payload_mismatch(std::string_view event, const nlohmann::json& payload) {
  const CoreEvent* declared = nullptr;
  for (const auto& e : core_events()) {
    // Keeping a pointer into the table is fine because the table is static and outlives this call.
    if (e.name == event) declared = &e;
  }
  if (!declared) return "undeclared event " + std::string(event);
  models::ValueTypeText type;
  // Fills in the type's text and the record schemas it involves, which the next steps read.
  declared->payload(type);
  const RecordSchema* record = nullptr;
  for (const auto* schema : type.records) {
    // The list can hold several schemas, so the one wanted is that whose name is the whole text of
    // the type. If none matches, the payload is treated as a plain value.
    if (schema->name == type.text) record = schema;
  }
  // Plain values: for a type described as "number", 3 fits, while the text "3" gives: not a
  // number: "3". A type text other than these three, with no record of that name, is always
  // reported.
  if (!record) {
    const bool fits = (type.text == "null" && payload.is_null()) || (type.text == "string" && payload.is_string()) ||
                      (type.text == "number" && payload.is_number());
    return fits ? "" : std::string(event) + ": not a " + type.text + ": " + payload.dump();
  }
  // Has to come before the loop over the keys: items() also walks arrays, with the index as key,
  // so an array would otherwise be reported as having an unknown key 0.
  if (!payload.is_object()) return std::string(event) + ": not an object: " + payload.dump();
  for (const auto& [key, value] : payload.items()) {
    bool known = false;
    // Compares with every field of the record, flagged or not; the flag matters only for keys that
    // are missing.
    for (const auto& field : record->fields) known = known || field.name == key;
    if (!known) return std::string(event) + ": key " + key + " is not in " + std::string(record->name);
  }
  for (const auto& field : record->fields) {
    // Both halves are needed: an optional field without the flag must still appear, and the flag
    // on a field that is not optional excuses nothing.
    const bool may_miss = field.optional && (field.flags & models::kOmitWhenAbsent);
    // Tests for the key alone, so a null value passes, also for a field that is not optional.
    if (!may_miss && !payload.contains(std::string(field.name))) {
      return std::string(event) + ": key " + std::string(field.name) + " is missing";
    }
  }
  return "";
}

}  // namespace lumadrift::app::events
