#pragma once
// The streamed run, the last stage of a chat turn: fits the messages to a model without vision,
// turns them into prompt and history, runs the stream driver with the turn's chunk callback,
// closes the conversation's open approvals, stores the reply when it has data and ends the turn
// with exactly one "chat-complete" or "chat-error". The turn's generation entry is released on
// every way out, whatever fails inside.

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/src/agent/chat_message.h"
#include "app/src/events/event_emitter.h"
#include "app/src/model_catalog/model_route.h"
#include "app/src/state/app_state.h"
#include "app/src/storage/storage.h"
#include "app/src/turn/tool_display.h"
#include "app/src/turn/turn_files.h"
#include "platform/llm/agent.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::app {

struct AgentStreamContext {
  std::string conversation_id;
  std::string user_content;
  std::string user_message_id;
  std::string model_id;
  std::string provider_type;
  std::vector<StoredImage> stored_images;
  std::optional<std::string> model_db_id;
  std::optional<std::string> assistant_db_id;
  std::shared_ptr<const McpToolServers> mcp_tool_servers;
  bool has_system_prompt = false;
  bool tools_disabled = false;
  bool supports_vision = true;
  // How the turn reached its model, for telling a refused placeholder key as a missing one.
  ModelRoute route;
};

// Where a run sends its events and stores its files.
struct TurnEnv {
  EventEmitter emit;
  AppDirs dirs;
};

// Runs to its end; never throws. `lease` is the turn's generation entry, released before the
// ending's event.
void run_agent_stream(const TurnEnv& env, const AppState& state, llm::Agent agent, std::vector<ChatMessage> messages,
                      const AgentStreamContext& context, const runtime::CancellationToken& cancel,
                      const std::shared_ptr<GenerationRegistry::Lease>& lease);

// Ends a turn: releases its generation entry, then emits "generation-stopped" when the turn was
// stopped, then its one ending event. Emission failures are dropped.
void end_turn(const EventEmitter& emit, GenerationRegistry::Lease* lease, const runtime::CancellationToken& cancel,
              const std::string& conversation_id, std::string_view event, const nlohmann::json& payload);

// The note for a model that cannot see images: "<image_attachments note=...>" with one line per
// (name, reference) pair; the empty text for no pair.
std::string format_image_annotations(const std::vector<std::pair<std::string, std::string>>& pairs,
                                     bool read_tool_available);

// The prompt (the last message, when it is a user message, else a user message of `user_content`)
// and the history before it; "system" messages are left out when the turn has its own prompt.
struct PromptAndHistory {
  llm::Message prompt;
  std::vector<llm::Message> history;
};
PromptAndHistory prompt_and_history(const std::vector<ChatMessage>& messages, const std::string& user_content,
                                    bool has_system_prompt);

}  // namespace lumadrift::app
