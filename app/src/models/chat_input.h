#pragma once
// What the user interface hands the chat commands besides plain values: attached images and files
// and the sampling parameters of one turn. Read only, never written.

#include <cstdint>
#include <optional>
#include <string>

#include "app/src/models/record.h"

namespace lumadrift::app::models {

struct ImageAttachmentInput {
  std::string name;
  std::string base64;     // standard Base64, or a data URL
  std::string mime_type;  // key "mimeType"
};
const RecordSchema& record_schema(const ImageAttachmentInput*);

struct FileAttachmentInput {
  std::string name;
  std::string content;                // absent: empty; null is refused
  std::optional<std::string> base64;  // when present, the file's bytes come from here
  std::string mime_type;              // key "mimeType"
};
const RecordSchema& record_schema(const FileAttachmentInput*);

struct ParameterOverrides {
  std::optional<double> temperature;
  std::optional<int64_t> max_tokens;
  std::optional<double> top_p;
  std::optional<double> frequency_penalty;
  std::optional<double> presence_penalty;
};
const RecordSchema& record_schema(const ParameterOverrides*);

}  // namespace lumadrift::app::models
