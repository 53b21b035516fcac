/*
 * Chooses the model for a side job by following database rows from a setting, or from a
 * conversation's participants, to a model and its provider. The setting path turns each failure
 * into "none", and the two resolvers then try the conversation's model. The participant path has
 * no such fallback and throws instead. Both end in the same route value: provider type, model id,
 * key, base URL and API style.
 */
#include "app/src/model_catalog/aux_models.h"

#include <exception>
#include <vector>

#include "app/src/db/assistants.h"
#include "app/src/db/model_rows.h"
#include "app/src/db/participants.h"
#include "app/src/db/providers.h"
#include "app/src/db/settings.h"
#include "platform/base/error.h"
#include "platform/log/logger.h"

namespace lumadrift::app::chat {
namespace {

// Takes the id of a database row, not the provider's own name for the model; that name is the
// row's `model_id`, which goes into the route. Deleted models can still have a row, hence the flag
// test beside the existence test.
std::optional<AuxModel> usable_model(const Database& db, const std::string& model_row_id) {
  const auto model = db::get_model(db, model_row_id);
  if (!model || model->is_deleted) return std::nullopt;
  const auto provider = db::get_provider(db, model->provider_id);
  if (!provider || !provider->is_enabled) return std::nullopt;
  return AuxModel{provider->provider_type, model->model_id, provider->api_key, provider->base_url, provider->api_style};
}

}  // namespace

VisionSupport vision_support(std::optional<bool> supports_vision) {
  if (!supports_vision) return VisionSupport::Unknown;
  return *supports_vision ? VisionSupport::Yes : VisionSupport::No;
}

std::optional<AuxModel> model_from_setting(const Database& db, std::string_view key) {
  // The try block also covers the model and provider lookups, so a store error in any of the three
  // reads counts as an unset setting.
  try {
    const auto value = db::get_setting(db, std::string(key));
    if (!value || value->empty()) return std::nullopt;
    return usable_model(db, *value);
  } catch (const std::exception&) {
    // An unreadable setting is an unset one; the caller falls back to the conversation's model.
    return std::nullopt;
  }
}

AuxModel resolve_aux_tiny(const Database& db, const ConversationModel& conversation) {
  if (auto model = model_from_setting(db, kAuxTinyModelKey)) {
    LD_LOG_INFO("🪶 [aux_model] tiny: configured {} / {}", model->provider_type, model->model_id);
    return *model;
  }
  LD_LOG_INFO("🪶 [aux_model] tiny: no valid setting, using conversation model {} / {}",
              conversation.route.provider_type, conversation.route.model_id);
  return conversation.as_aux();
}

std::optional<AuxModel> resolve_aux_vision(const Database& db, const ConversationModel& conversation) {
  if (auto model = model_from_setting(db, kAuxVisionModelKey)) {
    LD_LOG_INFO("👁️ [aux_model] vision: configured {} / {}", model->provider_type, model->model_id);
    return model;
  }
  // `Unknown` passes this test: only a definite No rules the conversation's model out.
  if (conversation.supports_vision != VisionSupport::No) {
    LD_LOG_INFO("👁️ [aux_model] vision: conversation model {} / {} accepts image input",
                conversation.route.provider_type, conversation.route.model_id);
    return conversation.as_aux();
  }
  LD_LOG_INFO("👁️ [aux_model] vision: no vision-capable model configured");
  return std::nullopt;
}

AuxModel get_conversation_provider_info(const Database& db, std::string_view conversation_id) {
  const auto participants = db::list_conversation_participants(db, conversation_id);
  // The newest model or assistant participant is the one answering now; an earlier one may have
  // been switched away from and deleted since.
  const models::ConversationParticipant* chosen = nullptr;
  // Walking backwards finds the newest entry because the list runs from oldest to newest. `chosen`
  // points into `participants`, which must stay alive and unchanged until the last use.
  for (auto it = participants.rbegin(); it != participants.rend(); ++it) {
    if (it->participant_type == "model" || it->participant_type == "assistant") {
      chosen = &*it;
      break;
    }
  }
  if (!chosen) throw Error("No model or assistant found in conversation");
  if (!chosen->participant_id) throw Error("Participant has no ID");

  std::string model_row_id = *chosen->participant_id;
  if (chosen->participant_type == "assistant") {
    const auto assistant = db::get_assistant(db, model_row_id);
    if (!assistant) throw Error("Assistant not found");
    const auto model = db::get_model(db, assistant->model_id);
    if (!model) throw Error("Assistant's model not found");
    // For an assistant the id first named an assistant row; from here on it names a model row in
    // both cases, so one lookup path serves both.
    model_row_id = model->id;
  }
  // Only the existence of the rows matters here; `is_deleted` and `is_enabled` are not consulted,
  // unlike in `usable_model`.
  const auto model = db::get_model(db, model_row_id);
  if (!model) throw Error("Model not found");
  const auto provider = db::get_provider(db, model->provider_id);
  if (!provider) throw Error("Provider not found");
  return AuxModel{provider->provider_type, model->model_id, provider->api_key, provider->base_url, provider->api_style};
}

// The unnamed pointer is never read; its type selects this overload among the `record_schema`
// functions.
const models::RecordSchema& record_schema(const VisionFallbackStatus*) {
  using R = VisionFallbackStatus;
  static const models::FieldDef fields[] = {
      models::field<&R::available>("available"),
      models::field<&R::provider_type>("provider_type"),
      models::field<&R::model_id>("model_id"),
  };
  static const models::RecordSchema schema{"VisionFallbackStatus", fields};
  return schema;
}

VisionFallbackStatus vision_fallback_status(const Database& db) {
  if (auto model = model_from_setting(db, kAuxVisionModelKey)) return {true, model->provider_type, model->model_id};
  // The default value means not available, with both names null.
  return {};
}

}  // namespace lumadrift::app::chat
