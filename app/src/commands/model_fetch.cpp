// The model listing commands (one per listing protocol) and the provider connection check.

#include "app/src/agent/provider_check.h"
#include "app/src/commands/handlers.h"
#include "app/src/model_catalog/models.h"
#include "app/src/models/json_value.h"

namespace lumadrift::app::handlers {
namespace {

using OptionalText = std::optional<std::string>;

// Handlers read named arguments from the call, pass them to a catalog or check function and return
// its result as JSON. The listing handlers share this conversion, so their replies have the same
// shape whatever the protocol. No handler catches errors, so a failure reaches the caller as an
// exception.
json out(const std::vector<models::ModelInfo>& list) { return models::to_json_value(list); }

}  // namespace

json check_provider_api(CommandCall& call) {
  ProviderCheckRequest request;
  request.provider_type = call.arg<std::string>("providerType");
  request.model_id = call.arg<std::string>("modelId");
  request.api_key = call.arg<OptionalText>("apiKey");
  request.base_url = call.arg<OptionalText>("baseUrl");
  request.api_style = call.arg<OptionalText>("apiStyle");
  return models::to_json_value(app::check_provider_api(request));
}

json fetch_provider_models(CommandCall& call) {
  const auto provider_type = call.arg<std::string>("providerType");
  const auto api_key = call.arg<std::string>("apiKey");
  const auto base_url = call.arg<std::string>("baseUrl");
  // All three parameters are strings, so a swapped order would still compile; the base URL comes
  // first here.
  return out(fetch_openai_compatible_models(base_url, api_key, provider_type));
}

json fetch_anthropic_models(CommandCall& call) {
  // Read into a local first, because C++ does not fix the order in which function arguments are
  // evaluated.
  const auto api_key = call.arg<std::string>("apiKey");
  // Without `app::` the name would find this handler itself.
  return out(app::fetch_anthropic_models(api_key, call.arg<OptionalText>("baseUrl")));
}

json fetch_ollama_models(CommandCall& call) { return out(app::fetch_ollama_models(call.arg<std::string>("baseUrl"))); }

json fetch_openrouter_models(CommandCall& call) {
  const auto api_key = call.arg<std::string>("apiKey");
  return out(app::fetch_openrouter_models(api_key, call.arg<OptionalText>("baseUrl")));
}

json fetch_openai_models(CommandCall& call) {
  const auto api_key = call.arg<std::string>("apiKey");
  return out(app::fetch_openai_models(api_key, call.arg<OptionalText>("baseUrl")));
}

}  // namespace lumadrift::app::handlers
