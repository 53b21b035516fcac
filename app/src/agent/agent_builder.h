#pragma once
// The provider agent factory: a provider type, a model, a key, an address and the agent settings
// become an agent that can run. Synchronous; sends nothing over the network (the first request
// leaves when the stream driver runs the agent).

#include <optional>
#include <string>
#include <string_view>

#include "app/src/agent/agent_config.h"
#include "app/src/model_catalog/model_route.h"
#include "platform/llm/agent.h"

namespace lumadrift::app {

// Fails with "Unknown provider: {}", "{} API key required", "Base URL is required for custom
// OpenAI-compatible providers", "Base URL is required for custom Anthropic-compatible providers",
// "Azure OpenAI requires an endpoint URL (set as base URL)", or the client's own error text.
llm::Agent create_provider_agent(const std::string& provider_type, const std::string& model_id,
                                 const std::optional<std::string>& api_key, const std::optional<std::string>& base_url,
                                 const std::optional<std::string>& api_style, const AgentConfig& config);
llm::Agent create_provider_agent(const ModelRoute& route, const AgentConfig& config);

// A provider's refusal of the request's key (status 401), told as what it means when the user gave
// no key: the placeholder key that was sent is no key of theirs, so the server asks for one.
// Nothing for any other error, or when the user gave a key.
std::optional<std::string> keyless_refusal(const ModelRoute& route, std::string_view error);

// The OpenAI Responses route.
llm::Agent create_openai_agent(const std::string& api_key, const std::optional<std::string>& base_url,
                               const std::string& model_id, const AgentConfig& config);
// Chat completions at a user-supplied OpenAI-compatible address, through our own client.
llm::Agent create_custom_openai_chat_completions_agent(const std::string& api_key, const std::string& base_url,
                                                       const std::string& model_id, const AgentConfig& config);
// The Anthropic Messages route, with the model's default output limit and thinking setting.
llm::Agent create_anthropic_agent(const std::string& api_key, const std::optional<std::string>& base_url,
                                  const std::string& model_id, const AgentConfig& config);

// A builder over the model wrapped so that images leave tool results before each request.
llm::AgentBuilder images_out_of_tool_results(llm::ModelHandle model);

// Applies the preamble, sampling settings, additional parameters and the permission gate, then
// registers the enabled tools (tool_registration.h). An agent that gets tools without a gate gets a
// hook that refuses every tool call.
llm::Agent build_agent(llm::AgentBuilder builder, const AgentConfig& config);

// The sampling values that travel as additional request parameters ("top_p", "frequency_penalty",
// "presence_penalty"), for the protocols that accept them; a key the parameters already hold wins.
enum class SamplingKeys { None, TopPOnly, All };
std::optional<nlohmann::json> with_sampling_extras(std::optional<nlohmann::json> params, const AgentConfig& config,
                                                   SamplingKeys keys);

}  // namespace lumadrift::app
