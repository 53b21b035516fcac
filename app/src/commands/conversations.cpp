// Commands served by the conversation store: conversations and their messages, participants and
// settings, process steps, fetched pages and searches, attachments and resources, and the input and
// translation histories.

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "agent-core/src/tools/bash_session_manager.h"
#include "app/src/commands/handlers.h"
#include "app/src/db/attachments.h"
#include "app/src/db/contexts.h"
#include "app/src/db/conversation_settings.h"
#include "app/src/db/conversations.h"
#include "app/src/db/database.h"
#include "app/src/db/fork.h"
#include "app/src/db/histories.h"
#include "app/src/db/message_resources.h"
#include "app/src/db/messages.h"
#include "app/src/db/participants.h"
#include "app/src/db/steps.h"
#include "app/src/db/stopped_replies.h"
#include "app/src/db/web_context.h"
#include "app/src/mcp/manager.h"
#include "app/src/models/json_value.h"
#include "app/src/permission/auto_review.h"
#include "app/src/permission/permission.h"
#include "app/src/state/app_state.h"
#include "app/src/storage/storage.h"
#include "app/src/storage/tool_outputs.h"
#include "platform/log/logger.h"
#include "platform/runtime/runtime.h"

namespace lumadrift::app::handlers {
namespace {

template <typename T>
json out(const T& value) {
  return models::to_json_value(value);
}

const Database& db(CommandCall& call) { return *call.state().db; }
std::string text(CommandCall& call, std::string_view key) { return call.arg<std::string>(key); }
std::optional<int64_t> limit(CommandCall& call) { return call.arg<std::optional<int64_t>>("limit"); }

}  // namespace

// ---- conversations ----

json fork_conversation(CommandCall& call) {
  return out(db::fork_conversation(db(call), text(call, "conversationId"), text(call, "messageId")));
}

json delete_conversation(CommandCall& call) {
  const std::string id = text(call, "id");
  AppState& state = call.state();
  // Stop what still runs for the conversation before its rows go, so neither the turn nor the shell
  // writes under a tombstone; every step is done when the answer comes.
  state.active_generations->take_and_cancel(id);
  if (state.bash_manager) state.bash_manager->shutdown(id, std::chrono::seconds(5));
  if (state.mcp_manager) state.mcp_manager->disconnect_scope(id);
  db::delete_conversation(*state.db, id);
  try {
    if (state.session_grants) forget_conversation_grants(*state.session_grants, id);
  } catch (const runtime::PoisonedError&) {
    // Grants of a broken map are unusable anyway.
  }
  auto_review::forget_conversation(id);
  if (auto log = auto_review::decision_log()) {
    try {
      runtime::spawn_blocking([log, id] { log->forget_conversation(id); }).join();
    } catch (...) {
      // Rows left in the device-local log only feed the judge's memory of a conversation that is gone.
    }
  }
  const AppDirs dirs = AppDirs::from(call.app().paths());
  if (auto root = tool_outputs::root(dirs)) tool_outputs::remove_conversation(*root, id);
  remove_conversation_dirs(dirs, id);
  return nullptr;
}

json update_conversation(CommandCall& call) {
  return out(db::update_conversation(db(call), text(call, "id"), text(call, "title")));
}
json list_conversations(CommandCall& call) {
  // Every conversation with its preview can be megabytes: written as text straight from the rows,
  // the first rows sent ahead while the others are read where the page takes them so.
  // With a limit, only the list's first rows: what a start shows before the rest has been read.
  if (const auto limit = call.arg<std::optional<int64_t>>("limit")) {
    db::write_conversation_list_head_json(db(call), static_cast<size_t>(std::max<int64_t>(0, *limit)),
                                          call.answer_text());
    return nullptr;
  }
  db::write_conversation_list_json(db(call), call.answer_text(), call.answer_part_sink());
  return nullptr;
}
json get_conversation(CommandCall& call) { return out(db::get_conversation(db(call), text(call, "id"))); }
json create_conversation(CommandCall& call) {
  return out(db::create_conversation(db(call), call.arg<models::CreateConversationRequest>("req")));
}

// ---- messages ----

json get_sibling_groups(CommandCall& call) {
  return out(db::get_sibling_groups(db(call), text(call, "conversationId")));
}

json set_active_message(CommandCall& call) {
  const std::string conversation_id = text(call, "conversationId");
  const std::string message_id = text(call, "messageId");
  ensure_no_generation(call.state(), conversation_id);
  return out(db::set_active_message(db(call), conversation_id, message_id));
}

json delete_messages_from(CommandCall& call) {
  const std::string conversation_id = text(call, "conversationId");
  const std::string message_id = text(call, "messageId");
  ensure_no_generation(call.state(), conversation_id);
  db::delete_messages_from(db(call), conversation_id, message_id);
  return nullptr;
}

json clear_messages_by_conversation(CommandCall& call) {
  const std::string conversation_id = text(call, "conversationId");
  // Clearing under a running turn would leave its reply without the messages it answers.
  ensure_no_generation(call.state(), conversation_id);
  db::delete_messages_in_conversation(db(call), conversation_id);
  return nullptr;
}

json list_messages_by_conversation(CommandCall& call) {
  const std::string conversation_id = text(call, "conversationId");
  const auto max = limit(call);
  const auto before_created_at = call.arg<std::optional<std::string>>("beforeCreatedAt");
  const auto before_id = call.arg<std::optional<std::string>>("beforeId");
  // Half a cursor would page from a made-up position (an empty id or time sorts before every row).
  if (before_created_at.has_value() != before_id.has_value()) {
    throw Error("before_created_at and before_id must be passed together");
  }
  std::optional<MessageCursor> before;
  if (before_created_at) before = MessageCursor{*before_created_at, *before_id};
  // Written as text straight from the records: a burst of page loads spent its time on value trees.
  const auto page = db::list_messages_by_conversation(db(call), conversation_id, max, before);
  TextParts& answer = call.answer_text();
  models::write_message_list_json(answer.buffer(), page);
  answer.add(0, answer.buffer().size());
  return nullptr;
}

json list_stopped_replies(CommandCall& call) { return db::stopped_replies(db(call), text(call, "conversationId")); }

json create_message(CommandCall& call) {
  return out(db::create_message(db(call), call.arg<models::CreateMessageRequest>("req")));
}

// ---- process steps, fetched pages, searches, contexts ----

json get_search_decision(CommandCall& call) { return out(db::get_search_decision(db(call), text(call, "id"))); }
json get_thinking_step(CommandCall& call) { return out(db::get_thinking_step(db(call), text(call, "id"))); }
json get_message_steps(CommandCall& call) { return out(db::get_message_steps(db(call), text(call, "messageId"))); }
json get_fetch_results_by_message(CommandCall& call) {
  return out(db::get_fetch_results_by_message(db(call), text(call, "messageId")));
}
json get_fetch_results_by_source(CommandCall& call) {
  return out(db::get_fetch_results_by_source(db(call), text(call, "sourceType"), text(call, "sourceId")));
}
json get_fetch_result(CommandCall& call) { return out(db::get_fetch_result(db(call), text(call, "id"))); }
json get_search_result_items(CommandCall& call) {
  return out(db::get_search_result_items(db(call), text(call, "searchResultId")));
}
json get_search_result(CommandCall& call) { return out(db::get_search_result(db(call), text(call, "id"))); }
json get_message_contexts(CommandCall& call) {
  return out(db::get_message_contexts(db(call), text(call, "messageId")));
}

// ---- attachments and resources ----

json get_file_attachment(CommandCall& call) { return out(db::get_file_attachment(db(call), text(call, "id"))); }
json get_message_attachments(CommandCall& call) {
  return out(db::get_message_attachments(db(call), text(call, "messageId")));
}
json get_message_resources(CommandCall& call) {
  return out(db::get_message_resources(db(call), text(call, "messageId")));
}
json get_message_resources_batch(CommandCall& call) {
  const auto ids = call.arg<std::vector<std::string>>("messageIds");
  json answer = json::object();
  for (const auto& [id, resources] : db::get_message_resources_batch(db(call), ids)) answer[id] = out(resources);
  return answer;
}

// ---- participants ----

json remove_conversation_participant(CommandCall& call) {
  db::remove_conversation_participant(db(call), text(call, "id"));
  return nullptr;
}
json list_conversation_ids_by_preset(CommandCall& call) {
  return out(db::list_conversation_ids_by_preset(db(call), text(call, "presetId"), limit(call)));
}
json list_conversation_ids_by_prompt(CommandCall& call) {
  return out(db::list_conversation_ids_by_prompt(db(call), text(call, "promptId"), limit(call)));
}
json list_conversation_ids_by_participant(CommandCall& call) {
  return out(db::list_conversation_ids_by_participant(db(call), text(call, "participantType"),
                                                      text(call, "participantId"), limit(call)));
}
json get_conversation_participant_summary(CommandCall& call) {
  return out(
      db::get_conversation_participant_summary(db(call), text(call, "conversationId"), text(call, "currentUserId")));
}
json list_conversation_participants(CommandCall& call) {
  return out(db::list_conversation_participants(db(call), text(call, "conversationId")));
}
json add_conversation_participant(CommandCall& call) {
  return out(db::add_conversation_participant(db(call), call.arg<models::CreateConversationParticipantRequest>("req")));
}

// ---- histories ----

json clear_translation_history(CommandCall& call) {
  db::clear_translation_history(db(call));
  return nullptr;
}
json delete_translation_history_entry(CommandCall& call) {
  db::delete_translation_history_entry(db(call), text(call, "id"));
  return nullptr;
}
json list_translation_history(CommandCall& call) { return out(db::list_translation_history(db(call))); }
json add_translation_history_entry(CommandCall& call) {
  return out(db::add_translation_history_entry(db(call), call.arg<models::CreateTranslationHistoryRequest>("req")));
}
json get_prompt_history(CommandCall& call) { return out(db::get_prompt_history(db(call))); }
json add_prompt_history_entry(CommandCall& call) {
  db::add_prompt_history_entry(db(call), text(call, "content"));
  return nullptr;
}

}  // namespace lumadrift::app::handlers
