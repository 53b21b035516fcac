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

#include "app/src/agent/chat_message.h"
#include "app/src/models/provider.h"
#include "app/src/turn/chat_turn_request.h"
#include "app/src/turn/turn_files.h"

namespace lumadrift::app {

// What preparation made of the turn's request: the message list, the prompt it begins with (the
// page's own or the default), the sampling parameters and the turn's stored images.
struct PreparedTurn {
  std::vector<ChatMessage> messages;
  std::optional<std::string> system_prompt;
  models::ModelParameters model_params;
  std::vector<StoredImage> stored_images;
};

void handle_agent_streaming(const ChatTurnRequest& request, PreparedTurn prepared);

}  // namespace lumadrift::app
