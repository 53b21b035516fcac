// The regenerate command: answers a stored user message again, as a new branch beside the replies
// it already has.

#include <fmt/format.h>

#include "app/src/commands/chat/chat_commands.h"
#include "app/src/commands/handlers.h"
#include "app/src/db/messages.h"
#include "app/src/models/args.h"
#include "app/src/models/chat_request.h"
#include "app/src/turn/background_turn.h"
#include "app/src/turn/participants.h"

namespace lumadrift::app {

models::Message regenerate_parent(const AppState& state, const std::string& conversation_id,
                                  const std::string& message_id) {
  auto message = db::get_message(*state.db, message_id);
  if (!message) throw Error(fmt::format("Message not found: {}", message_id));
  if (message->conversation_id != conversation_id) {
    throw Error(fmt::format("Message {} does not belong to conversation {}", message_id, conversation_id));
  }
  if (message->sender_type == "user") return *message;
  if (!message->parent_id) throw Error("Message has no parent turn to regenerate from");
  auto parent = db::get_message(*state.db, *message->parent_id);
  if (!parent) throw Error("Parent message not found");
  return *parent;
}

namespace handlers {

json regenerate_message(CommandCall& call) {
  AppState& state = call.state();
  const auto args = models::read_args<models::RegenerateMessageRequest>(call.args(), call.command());
  const auto& conversation_id = args.conversation_id;

  // Checked and registered in one step; a failure below removes the entry again.
  auto lease = std::make_shared<GenerationRegistry::Lease>(
      GenerationRegistry::try_start(state.active_generations, conversation_id));
  const models::Message target = regenerate_parent(state, conversation_id, args.message_id);
  db::rewind_active_to(*state.db, conversation_id, target.id);
  chat::ensure_participants(*state.db, conversation_id, args.model_db_id, args.assistant_db_id);

  ChatTurnRequest request{.state = state,
                          .app = call.app(),
                          .conversation_id = conversation_id,
                          .content = target.content,
                          .route = {args.provider, args.model, args.api_key, args.base_url, args.api_style},
                          .system_prompt = args.system_prompt,
                          .user_prompt = args.user_prompt,
                          .model_db_id = args.model_db_id,
                          .assistant_db_id = args.assistant_db_id,
                          .user_message_id = target.id,
                          .cancel_token = lease->token(),
                          .parameter_overrides = args.parameter_overrides,
                          .context_message_count = args.context_message_count,
                          .use_provider_defaults = args.use_provider_defaults.value_or(false),
                          .disable_tools = args.disable_tools.value_or(false),
                          .is_regenerate = true,
                          .lease = lease};
  spawn_background_task(std::move(request));
  return nullptr;
}

}  // namespace handlers
}  // namespace lumadrift::app
