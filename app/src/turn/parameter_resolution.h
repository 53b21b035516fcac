#pragma once
// The sampling parameters of a chat turn, from exactly one source, in this order: none at all when
// the request asks for provider defaults; else the request's overrides; else the conversation's
// selected preset; else the preset of the turn's assistant; else none. Never fails: every read
// that fails is logged and the next source is tried.

#include <optional>
#include <string>

#include "app/src/models/chat_input.h"
#include "app/src/models/provider.h"
#include "app/src/state/app_state.h"

namespace lumadrift::app {

models::ModelParameters resolve_model_parameters(const AppState& state, const std::string& conversation_id,
                                                 const std::optional<std::string>& assistant_db_id,
                                                 bool use_provider_defaults,
                                                 const std::optional<models::ParameterOverrides>& overrides);

}  // namespace lumadrift::app
