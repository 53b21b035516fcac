// The chat send command: stores the user's message in the conversation's tree and starts its turn.

#include <fmt/format.h>

#include "app/src/commands/chat/chat_commands.h"
#include "app/src/commands/handlers.h"
#include "app/src/db/messages.h"
#include "app/src/models/json_value.h"
#include "app/src/turn/background_turn.h"
#include "app/src/turn/participants.h"
#include "platform/base/uuid.h"
#include "platform/log/logger.h"
#include "platform/mcp/http_transport.h"

namespace lumadrift::app {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kAttachmentLimitMiB = 200;

// An optional value as the parameter log shows it: None, or Some(value) with texts quoted.
std::string shown_text(const std::optional<std::string>& v) { return v ? fmt::format("Some(\"{}\")", *v) : "None"; }
template <typename T>
std::string shown(const std::optional<T>& v) {
  return v ? fmt::format("Some({})", *v) : "None";
}
std::string shown_list(const std::optional<std::vector<std::string>>& v) {
  if (!v) return "None";
  std::string out;
  for (const auto& item : *v) out += fmt::format("{}\"{}\"", out.empty() ? "" : ", ", item);
  return fmt::format("Some([{}])", out);
}
std::string shown_overrides(const std::optional<models::ParameterOverrides>& o) {
  if (!o) return "None";
  return fmt::format(
      "Some(ParameterOverrides {{ temperature: {}, max_tokens: {}, top_p: {}, frequency_penalty: {}, "
      "presence_penalty: {} }})",
      shown(o->temperature), shown(o->max_tokens), shown(o->top_p), shown(o->frequency_penalty),
      shown(o->presence_penalty));
}

}  // namespace

uint64_t attachment_payload_bytes(const std::optional<std::vector<models::ImageAttachmentInput>>& images,
                                  const std::optional<std::vector<models::FileAttachmentInput>>& files) {
  uint64_t total = 0;
  if (images) {
    for (const auto& image : *images) total += image.base64.size();
  }
  if (files) {
    for (const auto& file : *files) total += file.content.size() + (file.base64 ? file.base64->size() : 0);
  }
  return total;
}

void check_attachment_size(const std::optional<std::vector<models::ImageAttachmentInput>>& images,
                           const std::optional<std::vector<models::FileAttachmentInput>>& files) {
  const uint64_t total = attachment_payload_bytes(images, files);
  if (total <= kAttachmentLimitMiB * kMiB) return;
  throw Error(fmt::format(
      "Attachments are too large to send ({} MB, limit {} MB). Remove some attachments, or put large files in the "
      "working directory and ask the assistant to read them with its tools.",
      total / kMiB, kAttachmentLimitMiB));
}

std::string resolve_message_id(const std::optional<std::string>& message_id) {
  if (!message_id) return uuid_v7();
  try {
    parse_uuid_any_form(*message_id);
  } catch (const std::exception&) {
    throw Error(fmt::format("Invalid message id: {}", *message_id));
  }
  return *message_id;
}

models::Message save_user_message(const AppState& state, const std::string& conversation_id, const std::string& content,
                                  const std::optional<std::string>& sibling_of, const std::string& message_id) {
  LD_LOG_INFO("📝 [send_message] Creating user message in database...");
  models::CreateMessageRequest request;
  request.conversation_id = conversation_id;
  request.sender_type = "user";
  request.content = content;
  if (sibling_of) {
    auto sibling = db::get_message(*state.db, *sibling_of);
    if (!sibling) throw Error(fmt::format("Message not found: {}", *sibling_of));
    if (sibling->conversation_id != conversation_id) {
      throw Error(fmt::format("Message {} does not belong to conversation {}", *sibling_of, conversation_id));
    }
    // A root's sibling is a root too: the empty parent makes one.
    request.parent_id = sibling->parent_id.value_or("");
  }
  try {
    models::Message message = db::create_message_with_id(*state.db, message_id, request);
    LD_LOG_INFO("✅ [send_message] User message created with id: {}", message.id);
    return message;
  } catch (const std::exception& e) {
    LD_LOG_INFO("❌ [send_message] Failed to create message: {}", e.what());
    throw Error(e.what());
  }
}

namespace handlers {

json send_message(CommandCall& call) {
  AppState& state = call.state();
  const auto conversation_id = call.arg<std::string>("conversationId");
  const auto content = call.arg<std::string>("content");
  const auto provider = call.arg<std::string>("provider");
  const auto model = call.arg<std::string>("model");
  const auto api_key = call.arg<std::optional<std::string>>("apiKey");
  const auto base_url = call.arg<std::optional<std::string>>("baseUrl");
  const auto api_style = call.arg<std::optional<std::string>>("apiStyle");
  const auto include_history = call.arg<std::optional<bool>>("includeHistory");
  const auto system_prompt = call.arg<std::optional<std::string>>("systemPrompt");
  const auto user_prompt = call.arg<std::optional<std::string>>("userPrompt");
  const auto model_db_id = call.arg<std::optional<std::string>>("modelDbId");
  const auto assistant_db_id = call.arg<std::optional<std::string>>("assistantDbId");
  auto urls = call.arg<std::optional<std::vector<std::string>>>("urlsToFetch");
  auto images = call.arg<std::optional<std::vector<models::ImageAttachmentInput>>>("images");
  auto files = call.arg<std::optional<std::vector<models::FileAttachmentInput>>>("files");
  const auto search_enabled = call.arg<std::optional<bool>>("searchEnabled");
  const auto overrides = call.arg<std::optional<models::ParameterOverrides>>("parameterOverrides");
  const auto context_count = call.arg<std::optional<int64_t>>("contextMessageCount");
  const auto provider_defaults = call.arg<std::optional<bool>>("useProviderDefaults");
  const auto disable_tools = call.arg<std::optional<bool>>("disableTools");
  auto reuse_fetch = call.arg<std::optional<std::vector<std::string>>>("reuseFetchResultIds");
  const auto sibling_of = call.arg<std::optional<std::string>>("siblingOfMessageId");
  auto reuse_attachments = call.arg<std::optional<std::vector<std::string>>>("reuseAttachmentIds");
  const auto requested_id = call.arg<std::optional<std::string>>("messageId");

  // Checking and registering are one step, so two sends to one conversation never both start; a
  // send that fails below leaves no entry behind (the lease removes it).
  auto lease = std::make_shared<GenerationRegistry::Lease>(
      GenerationRegistry::try_start(state.active_generations, conversation_id));
  check_attachment_size(images, files);
  const std::string message_id = resolve_message_id(requested_id);

  LD_LOG_INFO("🚀 [send_message] Command received!");
  LD_LOG_INFO("   conversation_id: {}", conversation_id);
  // The user's words stay out of the log files unless the user asks for debug lines.
  LD_LOG_DEBUG("   content: {}", content);
  LD_LOG_INFO("   provider: {}", provider);
  LD_LOG_INFO("   model: {}", model);
  // A key written into the address (as a query or user information) stays out of the log.
  LD_LOG_INFO("   base_url: {}", shown_text(base_url ? std::optional(mcp::redact_url(*base_url)) : std::nullopt));
  LD_LOG_INFO("   has_system_prompt: {}", system_prompt.has_value());
  LD_LOG_INFO("   has_user_prompt: {}", user_prompt.has_value());
  LD_LOG_INFO("   model_db_id: {}", shown_text(model_db_id));
  LD_LOG_INFO("   assistant_db_id: {}", shown_text(assistant_db_id));
  LD_LOG_INFO("   urls_to_fetch: {}", shown_list(urls));
  LD_LOG_INFO("   images count: {}", shown(images ? std::optional(images->size()) : std::nullopt));
  LD_LOG_INFO("   files count: {}", shown(files ? std::optional(files->size()) : std::nullopt));
  LD_LOG_INFO("   search_enabled: {}", shown(search_enabled));
  LD_LOG_INFO("   parameter_overrides: {}", shown_overrides(overrides));
  LD_LOG_INFO("   context_message_count: {}", shown(context_count));
  LD_LOG_INFO("   use_provider_defaults: {}", shown(provider_defaults));
  LD_LOG_INFO("   reuse_fetch_result_ids: {}", shown(reuse_fetch ? std::optional(reuse_fetch->size()) : std::nullopt));

  models::Message message = save_user_message(state, conversation_id, content, sibling_of, message_id);
  chat::ensure_participants(*state.db, conversation_id, model_db_id, assistant_db_id);

  ChatTurnRequest request{.state = state,
                          .app = call.app(),
                          .conversation_id = conversation_id,
                          .content = content,
                          .route = {provider, model, api_key, base_url, api_style},
                          .include_history = include_history,
                          .system_prompt = system_prompt,
                          .user_prompt = user_prompt,
                          .model_db_id = model_db_id,
                          .assistant_db_id = assistant_db_id,
                          .urls_to_fetch = std::move(urls),
                          .images = std::move(images),
                          .files = std::move(files),
                          .search_enabled = search_enabled.value_or(false),
                          .user_message_id = message.id,
                          .cancel_token = lease->token(),
                          .parameter_overrides = overrides,
                          .context_message_count = context_count,
                          .use_provider_defaults = provider_defaults.value_or(false),
                          .disable_tools = disable_tools.value_or(false),
                          .reuse_fetch_result_ids = std::move(reuse_fetch),
                          .reuse_attachment_ids = reuse_attachments.value_or(std::vector<std::string>{}),
                          .lease = lease};
  spawn_background_task(std::move(request));
  return models::to_json_value(message);
}

}  // namespace handlers
}  // namespace lumadrift::app
