/*
 * Ties the members of the assistant records to their field names, so that generic record code can
 * handle them without knowing the types. Each overload of record_schema builds its table on the
 * first call and returns the same schema afterwards. The pointer parameter only selects the
 * overload and is never read.
 */
#include "app/src/models/assistant.h"

namespace lumadrift::app::models {

const RecordSchema& record_schema(const Assistant*) {
  using R = Assistant;
  // A new member needs an entry here as well, or the record code will not see it. Only `preset`
  // carries the flag that omits it when absent.
  static const FieldDef fields[] = {
      field<&R::id>("id"),
      field<&R::name>("name"),
      field<&R::role>("role"),
      field<&R::description>("description"),
      field<&R::system_prompt>("system_prompt"),
      field<&R::user_prompt>("user_prompt"),
      field<&R::model_id>("model_id"),
      field<&R::model_parameter_preset_id>("model_parameter_preset_id"),
      field<&R::preset>("preset", kOmitWhenAbsent),
      field<&R::tool_ids>("tool_ids"),
      field<&R::skill_ids>("skill_ids"),
      field<&R::avatar_type>("avatar_type"),
      field<&R::avatar_bg>("avatar_bg"),
      field<&R::avatar_text>("avatar_text"),
      field<&R::avatar_image_path>("avatar_image_path"),
      field<&R::avatar_image_url>("avatar_image_url"),
      field<&R::group_name>("group_name"),
      field<&R::is_starred>("is_starred"),
      field<&R::created_at>("created_at"),
      field<&R::updated_at>("updated_at"),
  };
  // Static, because callers receive a reference that has to outlive the call.
  static const RecordSchema schema{"Assistant", fields};
  return schema;
}

const RecordSchema& record_schema(const CreateAssistantRequest*) {
  using R = CreateAssistantRequest;
  // Has no entries for id, preset or the two timestamps, as the request has no such members.
  static const FieldDef fields[] = {
      field<&R::name>("name"),
      field<&R::role>("role"),
      field<&R::description>("description"),
      field<&R::system_prompt>("system_prompt"),
      field<&R::user_prompt>("user_prompt"),
      field<&R::model_id>("model_id"),
      field<&R::model_parameter_preset_id>("model_parameter_preset_id"),
      field<&R::tool_ids>("tool_ids"),
      field<&R::skill_ids>("skill_ids"),
      field<&R::avatar_type>("avatar_type"),
      field<&R::avatar_bg>("avatar_bg"),
      field<&R::avatar_text>("avatar_text"),
      field<&R::avatar_image_path>("avatar_image_path"),
      field<&R::avatar_image_url>("avatar_image_url"),
      field<&R::group_name>("group_name"),
      field<&R::is_starred>("is_starred"),
  };
  static const RecordSchema schema{"CreateAssistantRequest", fields};
  return schema;
}

}  // namespace lumadrift::app::models
