/*
 * Ties the per-conversation settings, their partial update and the two mode enums to their JSON
 * keys and names. The settings table nests the sampling overrides, which have a schema of their
 * own. The full record and the update share all keys but `conversation_id`, so a new setting that
 * can be changed needs an entry in both tables.
 */
#include "app/src/models/conversation_settings.h"

#include <array>

namespace lumadrift::app::models {

// A name's position has to equal its enumerator's value: PromptMode::Existing is 1 and kNames[1]
// is "existing". Reordering one list without the other would pair modes with the wrong names.
std::span<const std::string_view> enum_names(const PromptMode*) {
  // Must be static, since the returned span only points at the array and would dangle if the array
  // ended with the call.
  static constexpr std::array<std::string_view, 3> kNames{"none", "existing", "custom"};
  return kNames;
}

std::span<const std::string_view> enum_names(const PermissionMode*) {
  static constexpr std::array<std::string_view, 3> kNames{"ask", "auto", "yolo"};
  return kNames;
}

const RecordSchema& record_schema(const ModelParameterOverrides*) {
  using R = ModelParameterOverrides;
  // With every field flagged, setting only `temperature` to 0.5 gives {"temperature":0.5}; the
  // unset ones do not show up as null.
  static const FieldDef fields[] = {
      field<&R::temperature>("temperature", kOmitWhenAbsent),
      field<&R::max_tokens>("max_tokens", kOmitWhenAbsent),
      field<&R::top_p>("top_p", kOmitWhenAbsent),
      field<&R::frequency_penalty>("frequency_penalty", kOmitWhenAbsent),
      field<&R::presence_penalty>("presence_penalty", kOmitWhenAbsent),
  };
  static const RecordSchema schema{"ModelParameterOverrides", fields};
  return schema;
}

const RecordSchema& record_schema(const ConversationSettings*) {
  using R = ConversationSettings;
  // `working_directory` is the only optional member flagged to be left out when absent; the others
  // keep their keys.
  static const FieldDef fields[] = {
      field<&R::conversation_id>("conversation_id"),
      field<&R::use_provider_defaults>("use_provider_defaults"),
      field<&R::use_custom_parameters>("use_custom_parameters"),
      field<&R::parameter_overrides>("parameter_overrides"),
      field<&R::context_message_count>("context_message_count"),
      field<&R::selected_preset_id>("selected_preset_id"),
      field<&R::system_prompt_mode>("system_prompt_mode"),
      field<&R::selected_system_prompt_id>("selected_system_prompt_id"),
      field<&R::custom_system_prompt>("custom_system_prompt"),
      field<&R::user_prompt_mode>("user_prompt_mode"),
      field<&R::selected_user_prompt_id>("selected_user_prompt_id"),
      field<&R::custom_user_prompt>("custom_user_prompt"),
      field<&R::enabled_mcp_server_ids>("enabled_mcp_server_ids"),
      field<&R::enabled_skill_ids>("enabled_skill_ids"),
      field<&R::working_directory>("working_directory", kOmitWhenAbsent),
      field<&R::permission_mode>("permission_mode"),
  };
  static const RecordSchema schema{"ConversationSettings", fields};
  return schema;
}

const RecordSchema& record_schema(const UpdateConversationSettingsRequest*) {
  using R = UpdateConversationSettingsRequest;
  // There is no `conversation_id`, so the target has to come from outside the record. A member's
  // type decides what null does: {"custom_user_prompt":null} clears the stored text, while
  // {"permission_mode":null} leaves the mode as it was.
  static const FieldDef fields[] = {
      field<&R::use_provider_defaults>("use_provider_defaults"),
      field<&R::use_custom_parameters>("use_custom_parameters"),
      field<&R::parameter_overrides>("parameter_overrides"),
      field<&R::context_message_count>("context_message_count"),
      field<&R::selected_preset_id>("selected_preset_id"),
      field<&R::system_prompt_mode>("system_prompt_mode"),
      field<&R::selected_system_prompt_id>("selected_system_prompt_id"),
      field<&R::custom_system_prompt>("custom_system_prompt"),
      field<&R::user_prompt_mode>("user_prompt_mode"),
      field<&R::selected_user_prompt_id>("selected_user_prompt_id"),
      field<&R::custom_user_prompt>("custom_user_prompt"),
      field<&R::enabled_mcp_server_ids>("enabled_mcp_server_ids"),
      field<&R::enabled_skill_ids>("enabled_skill_ids"),
      field<&R::working_directory>("working_directory", kDefault),
      field<&R::permission_mode>("permission_mode"),
  };
  static const RecordSchema schema{"UpdateConversationSettingsRequest", fields};
  return schema;
}

}  // namespace lumadrift::app::models
