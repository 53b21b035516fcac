// Commands of turn preparation: whether a vision fallback model is configured, and a title for a
// conversation on the user's request.

#include "app/src/commands/handlers.h"
#include "app/src/model_catalog/aux_models.h"
#include "app/src/models/json_value.h"
#include "app/src/state/app_state.h"
#include "app/src/turn/title.h"

namespace lumadrift::app::handlers {

json get_vision_fallback_status(CommandCall& call) {
  return models::to_json_value(chat::vision_fallback_status(*call.state().db));
}

json generate_conversation_title_manually(CommandCall& call) {
  // The call's own time limit bounds it; nothing else cancels a title the user asked for.
  return chat::generate_conversation_title_manually(*call.state().db, call.arg<std::string>("conversationId"),
                                                    chat::provider_text_call(), runtime::CancellationToken());
}

}  // namespace lumadrift::app::handlers
