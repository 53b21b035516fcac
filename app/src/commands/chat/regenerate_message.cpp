// The regenerate command: answers a stored user message again, as a new branch beside the replies
// it already has.

#include <fmt/format.h>

#include "app/src/commands/chat/chat_commands.h"
#include "app/src/commands/handlers.h"
#include "app/src/db/messages.h"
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
  const auto conversation_id = call.arg<std::string>("conversationId");
  const auto message_id = call.arg<std::string>("messageId");
  const auto provider = call.arg<std::string>("provider");
  const auto model = call.arg<std::string>("model");
  const auto api_key = call.arg<std::optional<std::string>>("apiKey");
  const auto base_url = call.arg<std::optional<std::string>>("baseUrl");
  const auto api_style = call.arg<std::optional<std::string>>("apiStyle");
  const auto system_prompt = call.arg<std::optional<std::string>>("systemPrompt");
  const auto user_prompt = call.arg<std::optional<std::string>>("userPrompt");
  const auto model_db_id = call.arg<std::optional<std::string>>("modelDbId");
  const auto assistant_db_id = call.arg<std::optional<std::string>>("assistantDbId");
  const auto overrides = call.arg<std::optional<models::ParameterOverrides>>("parameterOverrides");
  const auto context_count = call.arg<std::optional<int64_t>>("contextMessageCount");
  const auto provider_defaults = call.arg<std::optional<bool>>("useProviderDefaults");
  const auto disable_tools = call.arg<std::optional<bool>>("disableTools");

  // Checked and registered in one step; a failure below removes the entry again.
  auto lease = std::make_shared<GenerationRegistry::Lease>(
      GenerationRegistry::try_start(state.active_generations, conversation_id));
  const models::Message target = regenerate_parent(state, conversation_id, message_id);
  db::rewind_active_to(*state.db, conversation_id, target.id);
  chat::ensure_participants(*state.db, conversation_id, model_db_id, assistant_db_id);

  ChatTurnRequest request{.state = state,
                          .app = call.app(),
                          .conversation_id = conversation_id,
                          .content = target.content,
                          .route = {provider, model, api_key, base_url, api_style},
                          .system_prompt = system_prompt,
                          .user_prompt = user_prompt,
                          .model_db_id = model_db_id,
                          .assistant_db_id = assistant_db_id,
                          .user_message_id = target.id,
                          .cancel_token = lease->token(),
                          .parameter_overrides = overrides,
                          .context_message_count = context_count,
                          .use_provider_defaults = provider_defaults.value_or(false),
                          .disable_tools = disable_tools.value_or(false),
                          .is_regenerate = true,
                          .lease = lease};
  spawn_background_task(std::move(request));
  return nullptr;
}

}  // namespace handlers
}  // namespace lumadrift::app
