// The chat send command: stores the user's message in the conversation's tree and starts its turn.

#include <fmt/format.h>

#include "app/src/commands/chat/chat_commands.h"
#include "app/src/commands/handlers.h"
#include "app/src/db/messages.h"
#include "app/src/models/args.h"
#include "app/src/models/chat_request.h"
#include "app/src/models/json_value.h"
#include "app/src/turn/background_turn.h"
#include "app/src/turn/participants.h"
#include "platform/base/uuid.h"
#include "platform/log/logger.h"
#include "platform/mcp/http_transport.h"

namespace lumadrift::app {
namespace {

constexpr uint64_t kMiB = uint64_t{1024} * 1024;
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
                                  const std::optional<std::string>& sibling_of, const std::string& message_id,
                                  const std::vector<chat::ParticipantToAdd>& participants) {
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
    models::Message message =
        db::create_message_with_id(*state.db, message_id, request,
                                   [&](sqlite::Connection& writer) { chat::add_participants(writer, participants); });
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
  auto args = models::read_args<models::SendMessageRequest>(call.args(), call.command());

  // Checking and registering are one step, so two sends to one conversation never both start; a
  // send that fails below leaves no entry behind (the lease removes it).
  auto lease = std::make_shared<GenerationRegistry::Lease>(
      GenerationRegistry::try_start(state.active_generations, args.conversation_id));
  check_attachment_size(args.images, args.files);
  const std::string message_id = resolve_message_id(args.message_id);

  LD_LOG_INFO("🚀 [send_message] Command received!");
  LD_LOG_INFO("   conversation_id: {}", args.conversation_id);
  // The user's words stay out of the log files unless the user asks for debug lines.
  LD_LOG_DEBUG("   content: {}", args.content);
  LD_LOG_INFO("   provider: {}", args.provider);
  LD_LOG_INFO("   model: {}", args.model);
  // A key written into the address (as a query or user information) stays out of the log.
  LD_LOG_INFO("   base_url: {}",
              shown_text(args.base_url ? std::optional(mcp::redact_url(*args.base_url)) : std::nullopt));
  LD_LOG_INFO("   has_system_prompt: {}", args.system_prompt.has_value());
  LD_LOG_INFO("   has_user_prompt: {}", args.user_prompt.has_value());
  LD_LOG_INFO("   model_db_id: {}", shown_text(args.model_db_id));
  LD_LOG_INFO("   assistant_db_id: {}", shown_text(args.assistant_db_id));
  LD_LOG_INFO("   urls_to_fetch: {}", shown_list(args.urls_to_fetch));
  LD_LOG_INFO("   images count: {}", shown(args.images ? std::optional(args.images->size()) : std::nullopt));
  LD_LOG_INFO("   files count: {}", shown(args.files ? std::optional(args.files->size()) : std::nullopt));
  LD_LOG_INFO("   search_enabled: {}", shown(args.search_enabled));
  LD_LOG_INFO("   parameter_overrides: {}", shown_overrides(args.parameter_overrides));
  LD_LOG_INFO("   context_message_count: {}", shown(args.context_message_count));
  LD_LOG_INFO("   use_provider_defaults: {}", shown(args.use_provider_defaults));
  LD_LOG_INFO("   reuse_fetch_result_ids: {}",
              shown(args.reuse_fetch_result_ids ? std::optional(args.reuse_fetch_result_ids->size()) : std::nullopt));

  // A conversation's first send adds its participants in the message's commit: each commit is four
  // disk flushes, waited for before the turn starts.
  const auto participants =
      chat::missing_participants(*state.db, args.conversation_id, args.model_db_id, args.assistant_db_id);
  models::Message message = save_user_message(state, args.conversation_id, args.content, args.sibling_of_message_id,
                                              message_id, participants);

  ChatTurnRequest request{.state = state,
                          .app = call.app(),
                          .conversation_id = args.conversation_id,
                          .content = args.content,
                          .route = {args.provider, args.model, args.api_key, args.base_url, args.api_style},
                          .include_history = args.include_history,
                          .system_prompt = args.system_prompt,
                          .user_prompt = args.user_prompt,
                          .model_db_id = args.model_db_id,
                          .assistant_db_id = args.assistant_db_id,
                          .urls_to_fetch = std::move(args.urls_to_fetch),
                          .images = std::move(args.images),
                          .files = std::move(args.files),
                          .search_enabled = args.search_enabled.value_or(false),
                          .user_message_id = message.id,
                          .cancel_token = lease->token(),
                          .parameter_overrides = args.parameter_overrides,
                          .context_message_count = args.context_message_count,
                          .use_provider_defaults = args.use_provider_defaults.value_or(false),
                          .disable_tools = args.disable_tools.value_or(false),
                          .reuse_fetch_result_ids = std::move(args.reuse_fetch_result_ids),
                          .reuse_attachment_ids = args.reuse_attachment_ids.value_or(std::vector<std::string>{}),
                          .lease = lease};
  spawn_background_task(std::move(request));
  return models::to_json_value(message);
}

}  // namespace handlers
}  // namespace lumadrift::app
