/*
 * Binds the members of the translation history structs to key names and fills an entry from a
 * database row. Each record_schema overload is picked by the type of its pointer argument alone;
 * the unnamed parameter is never read, so a null pointer of the right type serves. The key names
 * equal the column names that translation_entry_from_row asks for.
 */
#include "app/src/models/translation.h"

#include "platform/sqlite/statement.h"

namespace lumadrift::app::models {

const RecordSchema& record_schema(const TranslationHistoryEntry*) {
  using R = TranslationHistoryEntry;
  // Function-local statics are built once, on the first call, and live until exit, so the returned
  // reference stays valid; schema takes fields and must follow it.
  static const FieldDef fields[] = {
      field<&R::id>("id"),
      field<&R::source_text>("source_text"),
      field<&R::translated_text>("translated_text"),
      field<&R::source_language>("source_language"),
      field<&R::target_language>("target_language"),
      field<&R::model_id>("model_id"),
      field<&R::created_at>("created_at"),
  };
  static const RecordSchema schema{"TranslationHistoryEntry", fields};
  return schema;
}

TranslationHistoryEntry translation_entry_from_row(const sqlite::Statement& row) {
  TranslationHistoryEntry e;
  e.id = row.get<std::string>("id");
  e.source_text = row.get<std::string>("source_text");
  e.translated_text = row.get<std::string>("translated_text");
  e.source_language = row.get<std::string>("source_language");
  e.target_language = row.get<std::string>("target_language");
  // The optional type lets a NULL through as nullopt.
  e.model_id = row.get<std::optional<std::string>>("model_id");
  e.created_at = row.get<std::string>("created_at");
  return e;
}

const RecordSchema& record_schema(const CreateTranslationHistoryRequest*) {
  using R = CreateTranslationHistoryRequest;
  // The entry's keys without id and created_at, which the request struct does not hold.
  static const FieldDef fields[] = {
      field<&R::source_text>("source_text"),
      field<&R::translated_text>("translated_text"),
      field<&R::source_language>("source_language"),
      field<&R::target_language>("target_language"),
      field<&R::model_id>("model_id"),
  };
  static const RecordSchema schema{"CreateTranslationHistoryRequest", fields};
  return schema;
}

}  // namespace lumadrift::app::models
