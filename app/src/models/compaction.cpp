/*
 * Supplies the key table for compactions, with each JSON key spelled like its member. No field
 * carries a flag, so none is marked as omitted or defaulted when absent.
 */
#include "app/src/models/compaction.h"

namespace lumadrift::app::models {

const RecordSchema& record_schema(const Compaction*) {
  using R = Compaction;
  static const FieldDef fields[] = {
      field<&R::id>("id"),
      field<&R::conversation_id>("conversation_id"),
      field<&R::summary>("summary"),
      field<&R::first_kept_message_id>("first_kept_message_id"),
      field<&R::tokens_before>("tokens_before"),
      field<&R::method>("method"),
      field<&R::archive_json>("archive_json"),
      field<&R::created_at>("created_at"),
  };
  static const RecordSchema schema{"Compaction", fields};
  return schema;
}

}  // namespace lumadrift::app::models
