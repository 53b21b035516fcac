#pragma once
// Translation history entries of the device-local file.

#include <optional>
#include <string>

#include "app/src/models/record.h"
#include "platform/sqlite/forward.h"

namespace lumadrift::app::models {

struct TranslationHistoryEntry {
  std::string id;
  std::string source_text;
  std::string translated_text;
  std::string source_language;
  std::string target_language;
  std::optional<std::string> model_id;
  std::string created_at;
};
const RecordSchema& record_schema(const TranslationHistoryEntry*);

// Reads the current row by column name ("id", "source_text", ..., "created_at"); a missing column or
// a NULL outside "model_id" fails with the SQL layer's column error.
TranslationHistoryEntry translation_entry_from_row(const sqlite::Statement& row);

struct CreateTranslationHistoryRequest {
  std::string source_text;
  std::string translated_text;
  std::string source_language;
  std::string target_language;
  std::optional<std::string> model_id;
};
const RecordSchema& record_schema(const CreateTranslationHistoryRequest*);

}  // namespace lumadrift::app::models
