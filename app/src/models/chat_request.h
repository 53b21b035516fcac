#pragma once
// The argument objects of "send_message" and "regenerate_message", each read as one record. The
// keys are the commands' argument names (camelCase); the command table declares the same keys, and
// a test holds the two together.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/models/chat_input.h"
#include "app/src/models/record.h"

namespace lumadrift::app::models {

struct SendMessageRequest {
  std::string conversation_id;
  std::string content;
  std::string provider;
  std::string model;
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
  std::optional<std::string> api_style;
  std::optional<std::string> system_prompt;
  std::optional<std::string> user_prompt;
  std::optional<std::string> model_db_id;
  std::optional<std::string> assistant_db_id;
  std::optional<std::string> sibling_of_message_id;  // the new message becomes this one's sibling
  std::optional<std::string> message_id;             // the id the page chose for the new message
  std::optional<bool> include_history;
  std::optional<bool> search_enabled;
  std::optional<bool> use_provider_defaults;
  std::optional<bool> disable_tools;
  std::optional<std::vector<std::string>> urls_to_fetch;
  std::optional<std::vector<std::string>> reuse_fetch_result_ids;
  std::optional<std::vector<std::string>> reuse_attachment_ids;
  std::optional<std::vector<ImageAttachmentInput>> images;
  std::optional<std::vector<FileAttachmentInput>> files;
  std::optional<ParameterOverrides> parameter_overrides;
  std::optional<int64_t> context_message_count;
};
const RecordSchema& record_schema(const SendMessageRequest*);

// Answers the stored user message `message_id` (or the user message a reply of it answers) again.
struct RegenerateMessageRequest {
  std::string conversation_id;
  std::string message_id;
  std::string provider;
  std::string model;
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
  std::optional<std::string> api_style;
  std::optional<std::string> system_prompt;
  std::optional<std::string> user_prompt;
  std::optional<std::string> model_db_id;
  std::optional<std::string> assistant_db_id;
  std::optional<ParameterOverrides> parameter_overrides;
  std::optional<int64_t> context_message_count;
  std::optional<bool> use_provider_defaults;
  std::optional<bool> disable_tools;
};
const RecordSchema& record_schema(const RegenerateMessageRequest*);

}  // namespace lumadrift::app::models
