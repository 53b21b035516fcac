#pragma once
// Everything one chat turn needs, built by send_message or regenerate_message and owned by the
// turn's task from then on.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/src/model_catalog/model_route.h"
#include "app/src/models/chat_input.h"
#include "app/src/state/app_state.h"
#include "platform/runtime/cancellation.h"
#include "platform/shell/base/app_handle.h"

namespace lumadrift::app {

struct ChatTurnRequest {
  AppState state;
  shell::AppHandle app;
  std::string conversation_id;
  std::string content;
  ModelRoute route;  // the conversation's model
  std::optional<bool> include_history;
  std::optional<std::string> system_prompt;
  std::optional<std::string> user_prompt;
  std::optional<std::string> model_db_id;
  std::optional<std::string> assistant_db_id;
  std::optional<std::vector<std::string>> urls_to_fetch;
  std::optional<std::vector<models::ImageAttachmentInput>> images;
  std::optional<std::vector<models::FileAttachmentInput>> files;
  bool search_enabled = false;
  std::string user_message_id;
  runtime::CancellationToken cancel_token;
  std::optional<models::ParameterOverrides> parameter_overrides;
  std::optional<int64_t> context_message_count;
  bool use_provider_defaults = false;
  bool disable_tools = false;
  std::optional<std::vector<std::string>> reuse_fetch_result_ids;
  bool is_regenerate = false;
  std::vector<std::string> reuse_attachment_ids;
  // The turn's generation entry; released when the run ends (or when the turn fails before it).
  std::shared_ptr<GenerationRegistry::Lease> lease;
};

}  // namespace lumadrift::app
