#pragma once
// Whether a provider setting works at all: the agent that a chat would build for it is sent "hi",
// and the check ends as soon as the provider starts to answer.

#include <chrono>

#include "app/src/model_catalog/model_route.h"
#include "app/src/model_catalog/models.h"

namespace lumadrift::app {

// The provider setting under check, with the model the check asks.
using ProviderCheckRequest = ModelRoute;

// Success when the first text or reasoning arrives (the check stops the run there) or the run ends
// with an answer; the run's error text otherwise; "Connection timed out (30s)" when nothing decides
// within `limit`. Throws Error with the agent builder's text when no agent can be built.
models::CheckApiResult check_provider_api(const ProviderCheckRequest& request,
                                          std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace lumadrift::app
