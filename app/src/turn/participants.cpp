/*
 * Finds the participants that a conversation lacks and inserts them, as two separate phases.
 * missing_participants only reads: it compares the stored list with the turn's ids and has the
 * lookup functions turn each absent one into a request with its display name. add_participants
 * only writes, on a connection the caller supplies, so the inserts can share a commit with other
 * work. ensure_participants runs both for callers without a connection.
 */
#include "app/src/turn/participants.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "app/src/db/assistants.h"
#include "app/src/db/model_rows.h"
#include "app/src/db/participants.h"
#include "app/src/db/users.h"
#include <fmt/format.h>

#include "platform/log/logger.h"
#include "platform/sqlite/pool.h"

namespace lumadrift::app::chat {
namespace {

// Copies the conversation id into the request, because the result can outlive the text that the
// view points to.
ParticipantToAdd to_add(std::string_view conversation_id, std::string type, std::string id, std::string name,
                        std::string added) {
  return {{std::string(conversation_id), std::move(type), std::move(id), std::move(name)}, std::move(added)};
}

}  // namespace

std::vector<ParticipantToAdd> missing_participants(const Database& db, std::string_view conversation_id,
                                                   const std::optional<std::string>& model_id,
                                                   const std::optional<std::string>& assistant_id) {
  std::vector<models::ConversationParticipant> participants;
  try {
    participants = db::list_conversation_participants(db, conversation_id);
  } catch (const std::exception& e) {
    LD_LOG_ERROR("Failed to list participants: {}", e.what());
    // With the stored list unknown, nothing is reported as missing; treating it as empty would
    // propose rows that may already exist.
    return {};
  }
  // Without an id, any participant of the type matches; with one, both type and id must match.
  const auto has = [&](std::string_view type, const std::optional<std::string>& id) {
    return std::any_of(participants.begin(), participants.end(),
                       [&](const auto& p) { return p.participant_type == type && (!id || p.participant_id == id); });
  };
  const bool user_present = has("user", std::nullopt);
  // The check for an id comes first because has would take an absent id as a match for any model.
  const bool model_present = model_id && has("model", model_id);
  const bool assistant_present = assistant_id && has("assistant", assistant_id);

  LD_LOG_INFO("📋 [send_message] Current participants: {} total", participants.size());
  std::vector<ParticipantToAdd> missing;
  // The lookups return nullopt after logging a problem, and such a participant is dropped here
  // while the others are still collected.
  const auto add = [&](std::optional<ParticipantToAdd> p) {
    if (p) missing.push_back(std::move(*p));
  };
  if (!user_present) add(self_user_participant(db, conversation_id));
  // The model branch hangs on the absence of an assistant id, not on whether the assistant is
  // present. A turn whose assistant is already listed therefore adds no model either.
  if (assistant_id) {
    if (!assistant_present) add(assistant_participant(db, conversation_id, *assistant_id));
  } else if (model_id && !model_present) {
    add(model_participant(db, conversation_id, *model_id));
  }
  return missing;
}

void add_participants(sqlite::Connection& writer, const std::vector<ParticipantToAdd>& participants) {
  for (const ParticipantToAdd& p : participants) {
    // The handler sits inside the loop, so a refused row does not keep the later ones from being
    // tried.
    try {
      add_participant(writer, p.request);
      LD_LOG_INFO("✅ [send_message] Added {} as participant", p.added);
    } catch (const std::exception& e) {
      const std::string& type = p.request.participant_type;
      LD_LOG_WARN("⚠️  [send_message] Failed to add {}: {}", type == "user" ? "self user" : type, e.what());
    }
  }
}

void ensure_participants(const Database& db, std::string_view conversation_id,
                         const std::optional<std::string>& model_id, const std::optional<std::string>& assistant_id) {
  const auto missing = missing_participants(db, conversation_id, model_id, assistant_id);
  // Returns before asking the pool for a connection, so a turn with nothing to add does not occupy
  // one.
  if (missing.empty()) return;
  auto writer = db.main().acquire();
  add_participants(*writer, missing);
}

// Gives nullopt both when the read throws and when there is no self user.
std::optional<ParticipantToAdd> self_user_participant(const Database& db, std::string_view conversation_id) {
  LD_LOG_INFO("👤 [send_message] Adding self user as participant...");
  std::optional<models::User> user;
  try {
    user = db::get_self_user(db);
  } catch (const std::exception& e) {
    LD_LOG_WARN("⚠️  [send_message] Error getting self user: {}", e.what());
    return std::nullopt;
  }
  if (!user) {
    LD_LOG_WARN("⚠️  [send_message] No self user found");
    return std::nullopt;
  }
  // The request carries the name as it reads now, beside the id.
  return to_add(conversation_id, "user", user->id, user->display_name, "self user");
}

// An unknown id is not an error for the caller: it is logged and yields nullopt, as a failed read
// does.
std::optional<ParticipantToAdd> model_participant(const Database& db, std::string_view conversation_id,
                                                  const std::string& model_id) {
  LD_LOG_INFO("🤖 [send_message] Adding model as participant (model_id: {})...", model_id);
  std::optional<models::Model> model;
  try {
    model = db::get_model(db, model_id);
  } catch (const std::exception& e) {
    LD_LOG_WARN("⚠️  [send_message] Error getting model: {}", e.what());
    return std::nullopt;
  }
  if (!model) {
    LD_LOG_WARN("⚠️  [send_message] Model not found: {}", model_id);
    return std::nullopt;
  }
  return to_add(conversation_id, "model", model->id, model->name, fmt::format("model '{}'", model->name));
}

// Looks the assistant up by its database id and treats a missing row and a failed read alike, so
// the turn goes on without this participant.
std::optional<ParticipantToAdd> assistant_participant(const Database& db, std::string_view conversation_id,
                                                      const std::string& assistant_id) {
  LD_LOG_INFO("🤖 [send_message] Adding assistant as participant (assistant_id: {})...", assistant_id);
  std::optional<models::Assistant> assistant;
  try {
    assistant = db::get_assistant(db, assistant_id);
  } catch (const std::exception& e) {
    LD_LOG_WARN("⚠️  [send_message] Error getting assistant: {}", e.what());
    return std::nullopt;
  }
  if (!assistant) {
    LD_LOG_WARN("⚠️  [send_message] Assistant not found: {}", assistant_id);
    return std::nullopt;
  }
  return to_add(conversation_id, "assistant", assistant->id, assistant->name,
                fmt::format("assistant '{}'", assistant->name));
}

}  // namespace lumadrift::app::chat
