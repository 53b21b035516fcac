#pragma once
// Whether a provider setting works at all: the agent that a chat would build for it is sent "hi",
// and the check ends as soon as the provider starts to answer.

#include <chrono>
#include <optional>
#include <string>

#include "app/src/llm/models.h"

namespace lumadrift::app {

struct ProviderCheckRequest {
  std::string provider_type;
  std::string model_id;
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
  std::optional<std::string> api_style;
};

// Success when the first text or reasoning arrives (the check stops the run there) or the run ends
// with an answer; the run's error text otherwise; "Connection timed out (30s)" when nothing decides
// within `limit`. Throws Error with the agent builder's text when no agent can be built.
models::CheckApiResult check_provider_api(const ProviderCheckRequest& request,
                                          std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace lumadrift::app
