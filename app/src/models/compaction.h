/*
 * Holds two shapes of one compaction: the full record, which has a schema, and the values needed
 * to create one.
 */
#pragma once
// Compactions of a conversation's older transcript.

#include <cstdint>
#include <optional>
#include <string>

#include "app/src/models/record.h"

namespace lumadrift::app::models {

struct Compaction {
  std::string id;
  std::string conversation_id;
  std::string summary;
  std::string first_kept_message_id;
  int64_t tokens_before = 0;
  std::string method;  // "soft" or an archive method
  std::optional<std::string> archive_json;
  std::string created_at;
};
const RecordSchema& record_schema(const Compaction*);

// Has no `id` or `created_at`, so whoever turns a request into a Compaction has to supply both.
struct CreateCompactionRequest {
  std::string conversation_id;
  std::string summary;
  std::string first_kept_message_id;
  int64_t tokens_before = 0;
  std::string method;
  std::optional<std::string> archive_json;
};

}  // namespace lumadrift::app::models
