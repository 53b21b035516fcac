/*
 * Supplies the field tables that map a stored prompt and the request creating one to and from JSON
 * keys.
 */
#include "app/src/models/prompt.h"

namespace lumadrift::app::models {

const RecordSchema& record_schema(const Prompt*) {
  using R = Prompt;
  static const FieldDef fields[] = {
      field<&R::id>("id"),
      field<&R::name>("name"),
      field<&R::content>("content"),
      field<&R::description>("description"),
      field<&R::category>("category"),
      field<&R::is_system>("is_system"),
      field<&R::is_starred>("is_starred"),
      field<&R::created_at>("created_at"),
      field<&R::updated_at>("updated_at"),
  };
  static const RecordSchema schema{"Prompt", fields};
  return schema;
}

const RecordSchema& record_schema(const CreatePromptRequest*) {
  using R = CreatePromptRequest;
  // Has no id, is_starred or timestamps. read_record skips keys it does not find in the table, so
  // a caller who sends them has no effect on the request.
  static const FieldDef fields[] = {
      field<&R::name>("name"),         field<&R::content>("content"),     field<&R::description>("description"),
      field<&R::category>("category"), field<&R::is_system>("is_system"),
  };
  static const RecordSchema schema{"CreatePromptRequest", fields};
  return schema;
}

}  // namespace lumadrift::app::models
