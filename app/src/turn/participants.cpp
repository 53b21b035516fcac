#include "app/src/turn/participants.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "app/src/db/assistants.h"
#include "app/src/db/model_rows.h"
#include "app/src/db/participants.h"
#include "app/src/db/users.h"
#include "platform/log/logger.h"

namespace lumadrift::app::chat {
namespace {

models::CreateConversationParticipantRequest request(std::string_view conversation_id, std::string type, std::string id,
                                                     std::string name) {
  return {std::string(conversation_id), std::move(type), std::move(id), std::move(name)};
}

}  // namespace

void ensure_participants(const Database& db, std::string_view conversation_id,
                         const std::optional<std::string>& model_id, const std::optional<std::string>& assistant_id) {
  std::vector<models::ConversationParticipant> participants;
  try {
    participants = db::list_conversation_participants(db, conversation_id);
  } catch (const std::exception& e) {
    LD_LOG_ERROR("Failed to list participants: {}", e.what());
    return;
  }
  const auto has = [&](std::string_view type, const std::optional<std::string>& id) {
    return std::any_of(participants.begin(), participants.end(),
                       [&](const auto& p) { return p.participant_type == type && (!id || p.participant_id == id); });
  };
  const bool user_present = has("user", std::nullopt);
  const bool model_present = model_id && has("model", model_id);
  const bool assistant_present = assistant_id && has("assistant", assistant_id);

  LD_LOG_INFO("📋 [send_message] Current participants: {} total", participants.size());
  if (!user_present) add_self_user_participant(db, conversation_id);
  if (assistant_id) {
    if (!assistant_present) add_assistant_participant(db, conversation_id, *assistant_id);
  } else if (model_id && !model_present) {
    add_model_participant(db, conversation_id, *model_id);
  }
}

void add_self_user_participant(const Database& db, std::string_view conversation_id) {
  LD_LOG_INFO("👤 [send_message] Adding self user as participant...");
  std::optional<models::User> user;
  try {
    user = db::get_self_user(db);
  } catch (const std::exception& e) {
    LD_LOG_WARN("⚠️  [send_message] Error getting self user: {}", e.what());
    return;
  }
  if (!user) {
    LD_LOG_WARN("⚠️  [send_message] No self user found");
    return;
  }
  try {
    db::add_conversation_participant(db, request(conversation_id, "user", user->id, user->display_name));
    LD_LOG_INFO("✅ [send_message] Added self user as participant");
  } catch (const std::exception& e) {
    LD_LOG_WARN("⚠️  [send_message] Failed to add self user: {}", e.what());
  }
}

void add_model_participant(const Database& db, std::string_view conversation_id, const std::string& model_id) {
  LD_LOG_INFO("🤖 [send_message] Adding model as participant (model_id: {})...", model_id);
  std::optional<models::Model> model;
  try {
    model = db::get_model(db, model_id);
  } catch (const std::exception& e) {
    LD_LOG_WARN("⚠️  [send_message] Error getting model: {}", e.what());
    return;
  }
  if (!model) {
    LD_LOG_WARN("⚠️  [send_message] Model not found: {}", model_id);
    return;
  }
  try {
    db::add_conversation_participant(db, request(conversation_id, "model", model->id, model->name));
    LD_LOG_INFO("✅ [send_message] Added model '{}' as participant", model->name);
  } catch (const std::exception& e) {
    LD_LOG_WARN("⚠️  [send_message] Failed to add model: {}", e.what());
  }
}

void add_assistant_participant(const Database& db, std::string_view conversation_id, const std::string& assistant_id) {
  LD_LOG_INFO("🤖 [send_message] Adding assistant as participant (assistant_id: {})...", assistant_id);
  std::optional<models::Assistant> assistant;
  try {
    assistant = db::get_assistant(db, assistant_id);
  } catch (const std::exception& e) {
    LD_LOG_WARN("⚠️  [send_message] Error getting assistant: {}", e.what());
    return;
  }
  if (!assistant) {
    LD_LOG_WARN("⚠️  [send_message] Assistant not found: {}", assistant_id);
    return;
  }
  try {
    db::add_conversation_participant(db, request(conversation_id, "assistant", assistant->id, assistant->name));
    LD_LOG_INFO("✅ [send_message] Added assistant '{}' as participant", assistant->name);
  } catch (const std::exception& e) {
    LD_LOG_WARN("⚠️  [send_message] Failed to add assistant: {}", e.what());
  }
}

}  // namespace lumadrift::app::chat
