/*
 * Turns a provider type, a model id and an AgentConfig into a ready llm::Agent.
 * create_provider_agent looks the type up in the provider catalog, settles the key and the
 * address, and picks the model client by the entry's client kind. Default and sampling parameters
 * are added to a copy of the configuration, so the caller's own stays unchanged. All paths end in
 * build_agent, which applies the configuration, registers the tools and installs the permission
 * hook. Missing settings and broken catalog entries are reported by throwing Error.
 */
#include "app/src/agent/agent_builder.h"

#include <fmt/format.h>

#include "agent-core/src/permission/egress.h"
#include "agent-core/src/providers/anthropic_completion_model.h"
#include "agent-core/src/providers/anthropic_models.h"
#include "agent-core/src/providers/http_client.h"
#include "agent-core/src/providers/openai_compat.h"
#include "agent-core/src/providers/provider_catalog.h"
#include "agent-core/src/providers/tool_images.h"
#include "app/src/agent/tool_registration.h"
#include "platform/http/url.h"
#include "platform/llm/wire/providers.h"

namespace lumadrift::app {
namespace {

// An empty string counts as no key, the same as an absent one.
bool has_key(const std::optional<std::string>& api_key) { return api_key && !api_key->empty(); }

// False for an absent address, one that does not parse and one without a host, so only an address
// given explicitly can make a provider count as local.
bool serves_this_machine(const std::optional<std::string>& base_url) {
  if (!base_url) return false;
  auto url = http::parse_url(*base_url, http::UrlSchemes::Any);
  return url && url->host && agent::permission::is_loopback_host(*url->host);
}

using nlohmann::json;

constexpr std::string_view kChatCompletionsStyle = "chat_completions";
constexpr std::string_view kAzureApiVersion = "2024-10-21";

// Our own default addresses; none of them comes from the catalog.
std::optional<std::string> factory_default_address(std::string_view provider_type) {
  // The "openai" row has to stay: create_openai_agent dereferences its lookup without a check. For
  // an OpenAiCompatible type missing here the catalog's address is used; for the other kinds that
  // look up a default, a missing row ends in an internal error unless a base URL is set.
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"openai", "https://api.openai.com/v1"},
      {"galadriel", "https://api.galadriel.com/v1/verified"},
      {"minimax", "https://api.minimax.io/v1"},
      {"minimax_cn", "https://api.minimaxi.com/v1"},
      {"openrouter", "https://openrouter.ai/api/v1"},
      {"ollama", "http://localhost:11434"},
      {"gemini", "https://generativelanguage.googleapis.com"},
      {"xai", "https://api.x.ai"},
      {"groq", "https://api.groq.com/openai/v1"},
      {"mira", "https://api.mira.network"},
      {"cohere", "https://api.cohere.ai"},
      {"mistral", "https://api.mistral.ai"},
      {"deepseek", "https://api.deepseek.com"},
      {"moonshot", "https://api.moonshot.cn/v1"},
      {"together", "https://api.together.xyz"},
      {"hyperbolic", "https://api.hyperbolic.xyz"},
      {"perplexity", "https://api.perplexity.ai"},
  };
  for (const auto& [id, url] : table) {
    if (id == provider_type) return std::string(url);
  }
  return std::nullopt;
}

// Gives {"reasoning":{"effort":"medium"}}. The doubled inner braces make an object; a single pair
// would make the array ["effort","medium"].
json default_reasoning() { return json{{"reasoning", {{"effort", "medium"}}}}; }

// Matches the start of the id only: "gpt-5-mini" counts, "openai/gpt-5" does not.
bool has_openai_reasoning_prefix(std::string_view model_id) { return model_id.starts_with("gpt-5"); }

// Whether the configuration offers any tool (the resource-read tool does not count).
bool offers_tools(const AgentConfig& c) {
  // Decides whether an OpenRouter agent gets the reasoning default. A new tool switch must be
  // added here too, or an agent with just that tool would be treated as having none.
  return c.enable_web_search || c.enable_web_fetch || c.enable_bash || c.enable_read || c.enable_edit ||
         c.enable_write || c.enable_grep || c.enable_glob || c.enable_kill_shell || c.mcp_schema || c.mcp_tool_use ||
         c.skill_tool || c.ask_user_prompter;
}

AgentConfig with_extras(const AgentConfig& config, SamplingKeys keys) {
  // The parameters are moved out of the copy, while the sampling values are read from the
  // untouched original.
  AgentConfig copy = config;
  copy.additional_params = with_sampling_extras(std::move(copy.additional_params), config, keys);
  return copy;
}

llm::Agent own_chat_completions(const std::string& api_key, const std::string& address, const std::string& model_id,
                                const AgentConfig& config) {
  auto client = agent::openai_compat::client(address, api_key, agent::create_http_client());
  auto model = std::make_shared<agent::openai_compat::CompletionModel>(std::move(client), model_id);
  return build_agent(llm::AgentBuilder(std::move(model)), with_extras(config, SamplingKeys::All));
}

// Address and key are both strings, so swapping them would still compile and would use the key as
// the address.
llm::ProviderSettings settings(std::string address, std::string key, const std::string& model_id) {
  return llm::ProviderSettings{agent::create_http_client(), std::move(address), std::move(key), model_id};
}

// Thrown when the catalog breaks one of the properties the factory relies on.
[[noreturn]] void internal(std::string_view what, std::string_view provider_type) {
  throw Error(fmt::format("Internal error: {} for provider {}", what, provider_type));
}

}  // namespace

// Fills in only what the parameters lack. With {"top_p":0.5} given, and top_p 0.9 and
// frequency_penalty 0.2 in the configuration, SamplingKeys::All gives
// {"top_p":0.5,"frequency_penalty":0.2}; TopPOnly leaves the parameters as they were.
std::optional<json> with_sampling_extras(std::optional<json> params, const AgentConfig& config, SamplingKeys keys) {
  if (keys == SamplingKeys::None) return params;
  std::vector<std::pair<const char*, std::optional<double>>> values = {{"top_p", config.top_p}};
  if (keys == SamplingKeys::All) {
    values.emplace_back("frequency_penalty", config.frequency_penalty);
    values.emplace_back("presence_penalty", config.presence_penalty);
  }
  for (const auto& [key, value] : values) {
    if (!value) continue;
    // The object is made only once there is a value to store, so absent parameters stay absent
    // when no sampling value is set.
    if (!params) params = json::object();
    if (!params->is_object()) return params;  // parameters of another shape are the caller's own
    if (!params->contains(key)) (*params)[key] = *value;
  }
  return params;
}

// The builder gets the wrapper in place of the model, so the agent's requests pass through it.
// Used for the OpenRouter, Ollama, Azure and native client kinds.
llm::AgentBuilder images_out_of_tool_results(llm::ModelHandle model) {
  return llm::AgentBuilder(std::make_shared<agent::ToolResultImagesAsUserContent>(std::move(model)));
}

llm::Agent create_openai_agent(const std::string& api_key, const std::optional<std::string>& base_url,
                               const std::string& model_id, const AgentConfig& config) {
  auto model =
      llm::openai_responses_model(settings(base_url.value_or(*factory_default_address("openai")), api_key, model_id));
  AgentConfig copy = with_extras(config, SamplingKeys::TopPOnly);
  // Asks the original configuration, not the copy, which may by now hold a top_p added by the line
  // above. With top_p 0.9 and no parameters given, a "gpt-5" model ends up with the reasoning
  // default plus "top_p":0.9; parameters given by the caller, even an empty object, keep the
  // default out.
  if (!config.additional_params && has_openai_reasoning_prefix(model_id)) {
    // The reasoning default is the whole parameter set of such a model, as when none were given.
    copy.additional_params = with_sampling_extras(default_reasoning(), config, SamplingKeys::TopPOnly);
  }
  return build_agent(llm::AgentBuilder(std::move(model)), copy);
}

llm::Agent create_custom_openai_chat_completions_agent(const std::string& api_key, const std::string& base_url,
                                                       const std::string& model_id, const AgentConfig& config) {
  return own_chat_completions(api_key, base_url, model_id, config);
}

llm::Agent create_anthropic_agent(const std::string& api_key, const std::optional<std::string>& base_url,
                                  const std::string& model_id, const AgentConfig& config) {
  auto model = agent::create_anthropic_completion_model(api_key, base_url, model_id);
  AgentConfig copy = config;
  // Anthropic's API requires max_tokens in each request, so the model's default is filled in when
  // the configuration has none.
  if (!copy.max_tokens) copy.max_tokens = agent::anthropic_default_max_tokens(model_id);
  // Looks only for the key, so {"thinking":{"type":"disabled"}} also counts as the user's own
  // choice.
  const auto holds_thinking = [](const std::optional<json>& p) {
    return p && p->is_object() && p->contains("thinking");
  };
  // Has to be read before the default is merged in; afterwards the user's thinking and the default
  // look the same.
  const bool own_thinking = holds_thinking(copy.additional_params);
  copy.additional_params =
      agent::with_anthropic_thinking_default(model_id, copy.temperature, std::move(copy.additional_params));
  // The provider refuses most top_p values beside thinking, so the thinking the program turns on by
  // itself goes without one; thinking the user asked for keeps what the user set beside it.
  const bool default_thinking = !own_thinking && holds_thinking(copy.additional_params);
  // With top_p 0.9 in the configuration, it is left out when the line above turned thinking on,
  // and added when the user set thinking or when there is none.
  if (!default_thinking)
    copy.additional_params = with_sampling_extras(std::move(copy.additional_params), config, SamplingKeys::TopPOnly);
  return build_agent(llm::AgentBuilder(std::move(model)), copy);
}

// Gives a clearer message for a 401 answer when no key was set, and nothing in other cases, so the
// caller can keep the original error. With a key set, a 401 means that key was refused and the
// advice to add one would mislead. Both spellings are searched because "status code 401" does not
// contain "status 401".
std::optional<std::string> keyless_refusal(const ModelRoute& route, std::string_view error) {
  if (has_key(route.api_key)) return std::nullopt;
  // The two forms the wire clients write a status in.
  if (error.find("status code 401") == std::string_view::npos && error.find("status 401") == std::string_view::npos)
    return std::nullopt;
  return "The server asks for an API key: add one in the provider's settings.";
}

llm::Agent create_provider_agent(const ModelRoute& route, const AgentConfig& config) {
  // These arguments are all strings or optional strings, so a changed order could compile
  // unnoticed.
  return create_provider_agent(route.provider_type, route.model_id, route.api_key, route.base_url, route.api_style,
                               config);
}

llm::Agent create_provider_agent(const std::string& provider_type, const std::string& model_id,
                                 const std::optional<std::string>& api_key, const std::optional<std::string>& base_url,
                                 const std::optional<std::string>& api_style, const AgentConfig& config) {
  const auto entry = agent::provider_catalog::resolve(provider_type);
  if (!entry) throw Error(fmt::format("Unknown provider: {}", provider_type));

  // Stays empty for a type that neither needs a key nor takes a placeholder. Among the client
  // kinds below only Ollama never asks for it; elsewhere required_key turns the gap into an
  // internal error.
  std::optional<std::string> key;
  // Comes before the missing-key check, which would otherwise refuse a local server without a key.
  // A key that was given is still sent, as this case is then skipped.
  if (entry->needs_key && !has_key(api_key) && serves_this_machine(base_url)) {
    // A server on this machine usually takes no key; it is sent the placeholder the keyless local
    // types get, and one that does check keys answers with its own refusal.
    key = std::string(agent::kPlaceholderKey);
  } else if (entry->needs_key) {
    if (!api_key) {
      throw Error(
          fmt::format("{} API key required", entry->display_name ? std::string(*entry->display_name) : provider_type));
    }
    key = api_key;
  } else if (entry->placeholder_key) {
    key = api_key.value_or(std::string(agent::kPlaceholderKey));
  }

  using agent::ClientKind;
  // Checked on use and not up front, so a type without a key fails only in a branch that wants
  // one.
  const auto required_key = [&]() -> const std::string& {
    if (!key) internal("no key after the key rules", provider_type);
    return *key;
  };
  // The user's address wins over the fallback. Having neither is reported as an internal error
  // because the default should come from the tables, not from the user.
  const auto address = [&](std::optional<std::string> fallback) {
    if (base_url) return *base_url;
    if (!fallback) internal("no default address", provider_type);
    return *fallback;
  };

  // Each case returns or throws, and there is no default label; a kind without a case reaches the
  // internal error after the switch.
  switch (entry->client_kind) {
    case ClientKind::Responses:
      // This listing kind marks a server of the user's own. Without the address check,
      // create_openai_agent would fall back to OpenAI's address and send the custom server's key
      // there.
      if (entry->listing_kind == agent::ListingKind::OpenAiCompatible) {
        if (!base_url) throw Error("Base URL is required for custom OpenAI-compatible providers");
        // Any other style, or none, goes on to the Responses client below with the same address.
        if (api_style && *api_style == kChatCompletionsStyle) {
          return create_custom_openai_chat_completions_agent(required_key(), *base_url, model_id, config);
        }
      }
      return create_openai_agent(required_key(), base_url, model_id, config);

    case ClientKind::OpenAiCompatible: {
      // The table in this code comes first and the catalog's address second; the base URL, if set,
      // overrides both.
      std::optional<std::string> fallback = factory_default_address(provider_type);
      if (!fallback && entry->default_base_url) fallback = std::string(*entry->default_base_url);
      return own_chat_completions(required_key(), address(fallback), model_id, config);
    }

    case ClientKind::Anthropic:
      // Other types of this kind may leave the address out; it is then passed on as absent.
      if (provider_type == "custom_anthropic" && !base_url) {
        throw Error("Base URL is required for custom Anthropic-compatible providers");
      }
      return create_anthropic_agent(required_key(), base_url, model_id, config);

    case ClientKind::OpenRouter: {
      auto model =
          llm::openrouter_model(settings(address(factory_default_address("openrouter")), required_key(), model_id));
      AgentConfig copy = config;
      // Must run before the sampling values are merged: a top_p added first would make the
      // parameters present and suppress the reasoning default.
      if (!copy.additional_params && !offers_tools(config)) copy.additional_params = default_reasoning();
      // For an id such as "some-image-preview" the modalities are set to image and text, replacing
      // a value the caller put there. Without tools or given parameters, they are added beside the
      // reasoning default.
      if (model_id.find("image-preview") != std::string::npos ||
          model_id.find("image-generation") != std::string::npos) {
        if (!copy.additional_params) copy.additional_params = json::object();
        if (copy.additional_params->is_object())
          (*copy.additional_params)["modalities"] = json::array({"image", "text"});
      }
      copy.additional_params = with_sampling_extras(std::move(copy.additional_params), config, SamplingKeys::All);
      return build_agent(images_out_of_tool_results(std::move(model)), copy);
    }

    case ClientKind::Ollama: {
      // No key travels to the local model server.
      auto model = llm::ollama_model(settings(address(factory_default_address("ollama")), "", model_id));
      return build_agent(images_out_of_tool_results(std::move(model)), config);
    }

    case ClientKind::Azure: {
      // An Azure OpenAI endpoint belongs to the customer's own resource, so there is no common
      // default to fall back on.
      if (!base_url) throw Error("Azure OpenAI requires an endpoint URL (set as base URL)");
      auto model = llm::azure_model(settings(*base_url, required_key(), model_id), std::string(kAzureApiVersion));
      return build_agent(images_out_of_tool_results(std::move(model)), with_extras(config, SamplingKeys::All));
    }

    // As with Ollama, the configuration goes in without with_extras, so top_p and the two
    // penalties are not added to the parameters.
    case ClientKind::Gemini: {
      auto model = llm::gemini_model(settings(address(factory_default_address("gemini")), required_key(), model_id));
      return build_agent(llm::AgentBuilder(std::move(model)), config);
    }

    case ClientKind::Native: {
      // A catalog type of this kind must also be known to the client library, and needs a row in
      // the default address table unless a base URL is set.
      const auto vendor = llm::vendor_from_id(provider_type);
      if (!vendor)
        throw Error(fmt::format("Provider {} is not one of the client library's own vendors", provider_type));
      auto model = llm::vendor_model(*vendor, settings(address(factory_default_address(provider_type)), required_key(),
                                                       model_id));
      // With top_p 0.9 and frequency_penalty 0.2 set, xAI gets only top_p, Cohere neither, and the
      // other vendors both.
      const SamplingKeys keys = *vendor == llm::Vendor::Xai      ? SamplingKeys::TopPOnly
                                : *vendor == llm::Vendor::Cohere ? SamplingKeys::None
                                                                 : SamplingKeys::All;
      return build_agent(images_out_of_tool_results(std::move(model)), with_extras(config, keys));
    }
  }
  internal("unknown client kind", provider_type);
}

namespace {

// Stands in for the permission gate when an agent has tools but no gate: a tool the program runs
// unchecked could change the user's files or run commands nobody approved.
class DenyAllHook : public llm::Hook {
 public:
  llm::ToolCallDecision before_tool_call(const llm::ToolCall& call, const llm::ToolInput&,
                                         const runtime::CancellationToken&) override {
    return llm::ToolCallDecision::deny(
        fmt::format("Permission denied: no permission gate is configured for this agent, so {} cannot run", call.name));
  }
};

}  // namespace

// Settings that are absent are not passed on, so the builder keeps its own defaults for them. The
// parameters are taken as they stand; callers merge sampling values and defaults beforehand.
llm::Agent build_agent(llm::AgentBuilder builder, const AgentConfig& config) {
  if (config.system_prompt) builder.preamble(*config.system_prompt);
  if (config.temperature) builder.temperature(*config.temperature);
  if (config.max_tokens) builder.max_tokens(*config.max_tokens);
  if (config.additional_params) builder.additional_params(*config.additional_params);
  // Set before the early return, so the gate is in place for an agent without tools as well.
  if (config.permission_gate) builder.hook(config.permission_gate);
  if (!config.wants_tools()) return std::move(builder).build();
  const size_t registered = build_agent_with_tools(builder, config);
  // Depends on the number actually registered, since tools may be wanted and none added. It has to
  // come before build, which consumes the builder.
  if (registered > 0 && !config.permission_gate) builder.hook(std::make_shared<DenyAllHook>());
  return std::move(builder).build();
}

}  // namespace lumadrift::app
