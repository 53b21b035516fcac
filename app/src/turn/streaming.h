#pragma once
// The agent stage of a chat turn: assemble the turn's agent (tools, skills, MCP servers, permission
// mode, working directory, system prompt), create it, start the automatic title and run the
// streamed run to its end. Returns nothing; the user interface learns everything from events.
//
// The only early exit is an agent that cannot be created: "chat-error" with {conversation_id,
// error: "Failed to create agent: {}"}, and the conversation's generation entry is released so a
// new turn can start at once.

#include <optional>
#include <string>
#include <vector>

#include "app/src/app_state.h"
#include "app/src/llm/common.h"
#include "app/src/models/provider.h"
#include "app/src/turn/turn_files.h"
#include "platform/runtime/cancellation.h"
#include "platform/shell/app_handle.h"

namespace lumadrift::app {

// The inputs of one assembly, in the order the background turn hands them over.
struct AgentStreamingRequest {
  shell::AppHandle app;
  AppState state;
  std::string conversation_id;
  std::string content;  // the user's text as received
  std::string provider_type;
  std::string model_id;
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
  std::optional<std::string> api_style;
  std::vector<ChatMessage> messages;
  std::optional<std::string> system_prompt;
  std::string user_message_id;
  std::optional<std::string> model_db_id;
  std::optional<std::string> assistant_db_id;
  models::ModelParameters model_params;
  std::vector<StoredImage> turn_files;  // the turn's stored images
  runtime::CancellationToken cancel_token;
  bool disable_tools = false;
  // The turn's registration in the generation registry; released by the run when it ends, or here
  // when the agent cannot be built.
  std::shared_ptr<GenerationRegistry::Lease> lease;
};

void handle_agent_streaming(AgentStreamingRequest request);

}  // namespace lumadrift::app
