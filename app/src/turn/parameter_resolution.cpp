/*
 * Chooses a turn's sampling parameters by testing the possible sources one after another and
 * returning at the first that applies, so values from two sources are never merged. The store
 * reads are wrapped in their own handlers, which turn an exception into a log line and let the
 * search go on.
 */
#include "app/src/turn/parameter_resolution.h"

#include <fmt/format.h>

#include "app/src/db/assistants.h"
#include "app/src/db/conversation_settings.h"
#include "platform/log/logger.h"

namespace lumadrift::app {
namespace {

// An optional value as the log lines show it: None, or Some(value).
template <typename T>
std::string shown(const std::optional<T>& value) {
  return value ? fmt::format("Some({})", *value) : "None";
}

// A missing row and a failed read both come back as nullopt, so the caller has one case to handle
// and only the log tells them apart.
std::optional<models::Assistant> get_assistant_config(const AppState& state, const std::string& id) {
  try {
    auto assistant = db::get_assistant(*state.db, id);
    if (!assistant) {
      LD_LOG_WARN("⚠️  [background_task] Assistant not found: {}", id);
      return std::nullopt;
    }
    const auto& preset = assistant->preset;
    LD_LOG_INFO("📋 [background_task] Using assistant config: temp={}, max_tokens={}",
                shown(preset ? preset->temperature : std::nullopt), shown(preset ? preset->max_tokens : std::nullopt));
    return assistant;
  } catch (const std::exception& e) {
    LD_LOG_WARN("⚠️  [background_task] Error fetching assistant: {}", e.what());
    return std::nullopt;
  }
}

}  // namespace

models::ModelParameters resolve_model_parameters(const AppState& state, const std::string& conversation_id,
                                                 const std::optional<std::string>& assistant_db_id,
                                                 bool use_provider_defaults,
                                                 const std::optional<models::ParameterOverrides>& overrides) {
  std::optional<models::Assistant> assistant;
  // Read before the other sources are tried, so its log lines appear even when the assistant's
  // preset is not used in the end.
  if (assistant_db_id) assistant = get_assistant_config(state, *assistant_db_id);

  if (use_provider_defaults) {
    LD_LOG_INFO("📋 [background_task] Using provider defaults (no parameters sent)");
    return {};
  }
  // Overrides replace a preset as a whole. If they set only a temperature of 0.2, max_tokens stays
  // unset even when the conversation preset has a value for it.
  if (overrides) {
    models::ModelParameters params;
    params.temperature = overrides->temperature;
    params.max_tokens = overrides->max_tokens;
    params.top_p = overrides->top_p;
    params.frequency_penalty = overrides->frequency_penalty;
    params.presence_penalty = overrides->presence_penalty;
    LD_LOG_INFO("📋 [background_task] Applied custom parameter overrides: temp={}, max_tokens={}, top_p={}",
                shown(params.temperature), shown(params.max_tokens), shown(params.top_p));
    return params;
  }
  try {
    // No selected preset and a failed read both fall through to the assistant's preset below.
    if (auto preset = db::get_active_conversation_preset(*state.db, conversation_id)) {
      LD_LOG_INFO("📋 [background_task] Using conversation preset '{}': temp={}, max_tokens={}", preset->name,
                  shown(preset->temperature), shown(preset->max_tokens));
      return models::model_parameters_from(*preset);
    }
  } catch (const std::exception& e) {
    LD_LOG_WARN("⚠️  [background_task] Failed to load conversation preset: {}", e.what());
  }
  // The assistant is empty when no id was given or its lookup failed, and one without a preset
  // also ends in the empty result.
  if (assistant && assistant->preset) {
    LD_LOG_INFO("📋 [background_task] Using assistant preset: temp={}, max_tokens={}",
                shown(assistant->preset->temperature), shown(assistant->preset->max_tokens));
    return models::model_parameters_from(*assistant->preset);
  }
  return {};
}

}  // namespace lumadrift::app
