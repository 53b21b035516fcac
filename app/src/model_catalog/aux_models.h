#pragma once
// The models of side jobs that are not the conversation's own turn: titles, the web-search decision,
// compaction summaries, the auto-review judge and answers about images. The user may name a small
// "tiny" model and a "vision" model in two settings; each resolves to an `AuxModel`, and a missing,
// empty, dangling or unusable setting behaves as unset, so callers fall back to the conversation's
// own model. Nothing here fails its caller except `get_conversation_provider_info`.
//
// Every function reads the store with blocking calls; run them on a task.

#include <optional>
#include <string>
#include <string_view>

#include "app/src/db/database.h"
#include "app/src/model_catalog/model_route.h"
#include "app/src/models/record.h"

namespace lumadrift::app::chat {

inline constexpr std::string_view kAuxTinyModelKey = "aux_tiny_model_id";
inline constexpr std::string_view kAuxVisionModelKey = "aux_vision_model_id";

// Whether a model accepts image input, as the capability catalogue answered.
enum class VisionSupport { Yes, No, Unknown };

// The capability catalogue's answer (none: it does not know) as a `VisionSupport`.
VisionSupport vision_support(std::optional<bool> supports_vision);

// A side job's model: everything needed to reach it.
using AuxModel = ModelRoute;

// The conversation's own model as a caller knows it.
struct ConversationModel {
  ModelRoute route;
  VisionSupport supports_vision = VisionSupport::Unknown;

  AuxModel as_aux() const { return route; }
};

// The model row named by the setting, under its provider. None for an unset, empty or unreadable
// setting, a missing or deleted model row, and a missing or disabled provider: a side call never
// goes to a model the user removed or a provider they switched off.
std::optional<AuxModel> model_from_setting(const Database& db, std::string_view key);

// The configured tiny model, else the conversation's model.
AuxModel resolve_aux_tiny(const Database& db, const ConversationModel& conversation);
// The configured vision model (its image support is not checked), else the conversation's model
// unless that one is known not to accept images, else none.
std::optional<AuxModel> resolve_aux_vision(const Database& db, const ConversationModel& conversation);

// The model a stored conversation is answered by: its most recently joined model or assistant
// participant (an assistant through the assistant's model row), under the model's provider.
// Throws Error with "No model or assistant found in conversation", "Participant has no ID",
// "Model not found", "Provider not found", "Assistant not found", "Assistant's model not found", or
// the store's message.
AuxModel get_conversation_provider_info(const Database& db, std::string_view conversation_id);

// The answer of get_vision_fallback_status.
struct VisionFallbackStatus {
  bool available = false;
  std::optional<std::string> provider_type;  // null unless available
  std::optional<std::string> model_id;
};
const models::RecordSchema& record_schema(const VisionFallbackStatus*);

// The configured vision model, without its key, address or API style; never fails.
VisionFallbackStatus vision_fallback_status(const Database& db);

}  // namespace lumadrift::app::chat
