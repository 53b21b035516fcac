/*
 * Describes the skill records as tables of fields, from which the shared record code reads and
 * writes their JSON. Each function builds its table on the first call and returns the same object
 * afterwards; the unnamed pointer argument only selects the overload and is never followed. The
 * order of a table is part of the format: it sets the order of the written keys and the positions
 * in the array form.
 */
#include "app/src/models/skill.h"

namespace lumadrift::app::models {

const RecordSchema& record_schema(const SkillFile*) {
  using R = SkillFile;
  // With executable last and defaulted, ["SKILL.md","h",10] is a full entry; two elements fail
  // because size has no default.
  static const FieldDef fields[] = {
      field<&R::path>("path"),
      field<&R::hash>("hash"),
      field<&R::size>("size"),
      field<&R::executable>("executable", kDefault),
  };
  static const RecordSchema schema{"SkillFile", fields};
  return schema;
}

const RecordSchema& record_schema(const Skill*) {
  using R = Skill;
  static const FieldDef fields[] = {
      field<&R::id>("id"),
      field<&R::name>("name"),
      field<&R::description>("description"),
      field<&R::source>("source"),
      field<&R::path>("path"),
      field<&R::local_path>("local_path"),
      field<&R::files_manifest>("files_manifest"),
      field<&R::icon>("icon"),
      field<&R::required_tool_ids>("required_tool_ids"),
      field<&R::allow_model_invocation>("allow_model_invocation"),
      field<&R::allow_user_invocation>("allow_user_invocation"),
      field<&R::content_hash>("content_hash"),
      field<&R::cached_instructions>("cached_instructions"),
      field<&R::is_enabled>("is_enabled"),
      field<&R::created_at>("created_at"),
      field<&R::updated_at>("updated_at"),
  };
  static const RecordSchema schema{"Skill", fields};
  return schema;
}

const RecordSchema& record_schema(const CreateSkillRequest*) {
  using R = CreateSkillRequest;
  // files_manifest has to stay last: an array of eleven elements ends before it, and a field
  // inserted earlier would shift the meaning of the later positions.
  static const FieldDef fields[] = {
      field<&R::name>("name"),
      field<&R::description>("description"),
      field<&R::source>("source"),
      field<&R::path>("path"),
      field<&R::icon>("icon"),
      field<&R::required_tool_ids>("required_tool_ids"),
      field<&R::allow_model_invocation>("allow_model_invocation"),
      field<&R::allow_user_invocation>("allow_user_invocation"),
      field<&R::content_hash>("content_hash"),
      field<&R::cached_instructions>("cached_instructions"),
      field<&R::is_enabled>("is_enabled"),
      field<&R::files_manifest>("files_manifest", kDefault | kNullIsDefault),
  };
  static const RecordSchema schema{"CreateSkillRequest", fields};
  return schema;
}

const RecordSchema& record_schema(const SkillSourceInfo*) {
  using R = SkillSourceInfo;
  static const FieldDef fields[] = {
      field<&R::source>("source"),       field<&R::path>("path"),     field<&R::enabled>("enabled"),
      field<&R::always_on>("always_on"), field<&R::exists>("exists"), field<&R::synced>("synced"),
  };
  static const RecordSchema schema{"SkillSourceInfo", fields};
  return schema;
}

}  // namespace lumadrift::app::models
