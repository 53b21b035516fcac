#pragma once
// The Anthropic Messages completion model over the shared HTTP client.

#include <optional>
#include <string>

#include "platform/llm/completion_model.h"

namespace lumadrift::agent {

// `base_url` defaults to the catalog's address for "anthropic". Throws AgentError::provider when
// the model cannot be made (a key that cannot travel in a header, for one).
llm::ModelHandle create_anthropic_completion_model(const std::string& api_key,
                                                   const std::optional<std::string>& base_url,
                                                   const std::string& model_id);

}  // namespace lumadrift::agent
