/*
 * Supplies the field tables of the five step records and the tags that tell them apart within a
 * ProcessStep. The record_schema overloads serve a step by itself; for the union,
 * process_step_type turns the variant's index into a tag, which the codec in the header writes
 * with the step's fields. Tags and alternatives are tied together by position alone.
 */
#include "app/src/models/process_step.h"

namespace lumadrift::app::models {

const RecordSchema& record_schema(const ThinkingStep*) {
  using R = ThinkingStep;
  // The entries run row by row, and that is the order of the keys in the output. A member left out
  // of this table would be neither written nor read.
  static const FieldDef fields[] = {
      field<&R::id>("id"),         field<&R::message_id>("message_id"),       field<&R::content>("content"),
      field<&R::source>("source"), field<&R::display_order>("display_order"), field<&R::created_at>("created_at"),
  };
  static const RecordSchema schema{"ThinkingStep", fields};
  return schema;
}

const RecordSchema& record_schema(const SearchDecision*) {
  using R = SearchDecision;
  static const FieldDef fields[] = {
      field<&R::id>("id"),
      field<&R::message_id>("message_id"),
      field<&R::reasoning>("reasoning"),
      field<&R::search_needed>("search_needed"),
      field<&R::search_query>("search_query"),
      field<&R::search_result_id>("search_result_id"),
      field<&R::display_order>("display_order"),
      field<&R::created_at>("created_at"),
  };
  static const RecordSchema schema{"SearchDecision", fields};
  return schema;
}

const RecordSchema& record_schema(const ToolCall*) {
  using R = ToolCall;
  // No entry has a flag, so the optional ones, such as tool_output or completed_at, still get
  // their key while they are empty.
  static const FieldDef fields[] = {
      field<&R::id>("id"),
      field<&R::call_id>("call_id"),
      field<&R::message_id>("message_id"),
      field<&R::tool_name>("tool_name"),
      field<&R::tool_input>("tool_input"),
      field<&R::tool_output>("tool_output"),
      field<&R::status>("status"),
      field<&R::error>("error"),
      field<&R::duration_ms>("duration_ms"),
      field<&R::display_order>("display_order"),
      field<&R::created_at>("created_at"),
      field<&R::completed_at>("completed_at"),
  };
  static const RecordSchema schema{"ToolCall", fields};
  return schema;
}

const RecordSchema& record_schema(const CodeExecution*) {
  using R = CodeExecution;
  static const FieldDef fields[] = {
      field<&R::id>("id"),
      field<&R::message_id>("message_id"),
      field<&R::language>("language"),
      field<&R::code>("code"),
      field<&R::output>("output"),
      field<&R::exit_code>("exit_code"),
      field<&R::status>("status"),
      field<&R::error>("error"),
      field<&R::duration_ms>("duration_ms"),
      field<&R::display_order>("display_order"),
      field<&R::created_at>("created_at"),
      field<&R::completed_at>("completed_at"),
  };
  static const RecordSchema schema{"CodeExecution", fields};
  return schema;
}

const RecordSchema& record_schema(const ContentBlock*) {
  using R = ContentBlock;
  static const FieldDef fields[] = {
      field<&R::id>("id"),
      field<&R::message_id>("message_id"),
      field<&R::content>("content"),
      field<&R::display_order>("display_order"),
      field<&R::created_at>("created_at"),
  };
  static const RecordSchema schema{"ContentBlock", fields};
  return schema;
}

std::span<const std::string_view> variant_tags(const ProcessStep*) {
  // Must follow the order of the alternatives in ProcessStep. Inserting one in the middle of only
  // one of the two lists would shift the tags after it without a compile error.
  static constexpr std::string_view kTypes[] = {"thinking", "search_decision", "tool_call", "code_execution",
                                                "content_block"};
  return kTypes;
}

// The address only selects the overload of variant_tags. A ToolCall has index 2 and yields
// "tool_call". The step must hold a value, as a valueless variant has no valid index.
std::string_view process_step_type(const ProcessStep& step) { return variant_tags(&step)[step.index()]; }

}  // namespace lumadrift::app::models
