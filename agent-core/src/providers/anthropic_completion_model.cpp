/*
 * Builds an Anthropic model from a new HTTP client, the caller's or the catalog's address, the key
 * and the model id.
 */
#include "agent-core/src/providers/anthropic_completion_model.h"

#include "agent-core/src/providers/http_client.h"
#include "agent-core/src/providers/provider_catalog.h"
#include "platform/llm/wire/anthropic.h"

namespace lumadrift::agent {

llm::ModelHandle create_anthropic_completion_model(const std::string& api_key,
                                                   const std::optional<std::string>& base_url,
                                                   const std::string& model_id) {
  // Stays outside the try: this call already throws AgentError::provider, and the catch below
  // would wrap that a second time.
  http::Client client = create_http_client();
  std::string base = base_url ? *base_url : std::string(*provider_catalog::resolve("anthropic")->default_base_url);
  try {
    return std::make_shared<llm::wire::AnthropicModel>(llm::wire::AnthropicOptions{client, base, api_key, model_id});
  } catch (const std::exception& e) {
    throw provider_error(e);
  }
}

}  // namespace lumadrift::agent
