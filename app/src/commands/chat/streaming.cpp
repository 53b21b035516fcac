#include "app/src/commands/chat/streaming.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/src/commands/chat/stream_run.h"
#include "app/src/llm/agent_builder.h"
#include "platform/base/json.h"
#include "platform/log/logger.h"

namespace lumadrift::app {
namespace {

// The sampling settings of the turn as the agent's starting settings.
AgentConfig config_from(const models::ModelParameters& params) {
  AgentConfig config;
  config.temperature = params.temperature;
  if (params.max_tokens && *params.max_tokens > 0) config.max_tokens = static_cast<uint64_t>(*params.max_tokens);
  config.top_p = params.top_p;
  config.frequency_penalty = params.frequency_penalty;
  config.presence_penalty = params.presence_penalty;
  if (params.additional_params) config.additional_params = try_parse_json(params.additional_params->text);
  return config;
}

}  // namespace

void handle_agent_streaming(AgentStreamingRequest r) {
  LD_LOG_INFO("✅ [agent_streaming] Using {} provider with agent API", r.provider_type);
  const TurnEnv env{broker_event_emitter(r.app), AppDirs::from(r.app.paths())};

  AgentConfig config = config_from(r.model_params);
  if (r.system_prompt && !r.system_prompt->empty()) config.system_prompt = r.system_prompt;

  std::optional<llm::Agent> agent;
  try {
    agent = create_provider_agent(r.provider_type, r.model_id, r.api_key, r.base_url, r.api_style, config);
  } catch (const std::exception& e) {
    LD_LOG_ERROR("❌ [agent_streaming] Failed to create agent: {}", e.what());
    env.emit("chat-error", nlohmann::json{{"conversation_id", r.conversation_id},
                                          {"error", fmt::format("Failed to create agent: {}", e.what())}});
    if (r.lease) r.lease->release();
    return;
  }

  AgentStreamContext context;
  context.conversation_id = r.conversation_id;
  context.user_content = r.content;
  context.user_message_id = r.user_message_id;
  context.model_id = r.model_id;
  context.provider_type = r.provider_type;
  context.stored_images = std::move(r.turn_files);
  context.model_db_id = r.model_db_id;
  context.assistant_db_id = r.assistant_db_id;
  context.mcp_tool_servers = std::make_shared<const McpToolServers>();
  context.has_system_prompt = r.system_prompt.has_value();
  context.tools_disabled = r.disable_tools;
  run_agent_stream(env, r.state, std::move(*agent), std::move(r.messages), std::move(context), r.cancel_token,
                   r.lease);
}

}  // namespace lumadrift::app
