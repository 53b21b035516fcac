/*
 * Prepares one chat turn on a detached task and hands the result to the agent stream. The tool ids
 * are worked out first, because they decide about shell copies, the read tool and whether the
 * model can fetch pages itself. Attachments, search results and fetched pages are then gathered
 * and joined into the message list, with the cancel token checked between the steps. The lease
 * from the request records whether the turn has ended: the error paths ask it before they send an
 * ending, so the page does not get two.
 */
#include "app/src/turn/background_turn.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/providers/thinking.h"
#include "app/src/db/assistants.h"
#include "app/src/db/conversation_settings.h"
#include "app/src/db/messages.h"
#include "app/src/db/web_context.h"
#include "app/src/model_catalog/capabilities.h"
#include "app/src/turn/bash_copies.h"
#include "app/src/turn/message_builder.h"
#include "app/src/turn/parameter_resolution.h"
#include "app/src/turn/stream_run.h"
#include "app/src/turn/streaming.h"
#include "app/src/turn/turn_attachments.h"
#include "app/src/turn/turn_tools.h"
#include "app/src/web_fetch/url_processing.h"
#include "app/src/web_search/search_decision.h"
#include "platform/base/json.h"
#include "platform/log/logger.h"
#include "platform/runtime/runtime.h"

namespace lumadrift::app {
namespace {

using nlohmann::json;

// Whether the capability catalogue says the model can call tools; nullopt when it does not know.
std::optional<bool> catalogue_tool_use(const AppState& state, const std::string& provider, const std::string& model) {
  // No catalogue means "unknown", not "no tools": the caller compares the result with false, so
  // nullopt leaves the tools on.
  if (!state.capabilities) return std::nullopt;
  return state.capabilities->resolve(provider, model).supports_tool_use;
}

// The turn's message list (message_builder.h); data attachments are copied for the shell when it is on.
std::vector<ChatMessage> turn_messages(const AppState& state, const ChatTurnRequest& r,
                                       const std::string& model_content, const PersistedTurn& attachments,
                                       const AppDirs& dirs, const std::vector<std::string>& tool_ids) {
  // The list mixes built-in ids with MCP server ids, so tools are looked up by their exact id.
  const auto has = [&](std::string_view id) {
    return std::find(tool_ids.begin(), tool_ids.end(), id) != tool_ids.end();
  };
  // Declared outside the if so that the pointer given to build_chat_messages below is valid for
  // the whole call. Left empty, it becomes nullptr there, and no shell copies are made.
  std::optional<chat::BashCopies> bash_copies;
  if (has("builtin-bash")) {
    // An exception while the folders are looked up costs just the shell copies: bash_copies stays
    // empty and the message list is still built.
    try {
      if (auto scratch = conversation_scratch_dir(dirs, r.conversation_id))
        bash_copies.emplace(get_attachments_dir(dirs), *scratch / "attachments");
    } catch (const std::exception& e) {
      LD_LOG_WARN("📎 [attachment] No attachments folder for shell copies: {}", e.what());
    }
  }
  // The user text is model_content, with pages and search results already joined in, not the text
  // as the user typed it. A request that says nothing about history gets the history.
  return chat::build_chat_messages(*state.db, chat::ChatMessagesInput{
                                                  .context_message_count = r.context_message_count,
                                                  .conversation_id = r.conversation_id,
                                                  .current_message_id = r.user_message_id,
                                                  .user_text = model_content,
                                                  .user_prompt = r.user_prompt,
                                                  .system_prompt = r.system_prompt,
                                                  .images = attachments.model_images,
                                                  .files = attachments.model_files,
                                                  .stored_files = attachments.stored_files,
                                                  .bash_copies = bash_copies ? &*bash_copies : nullptr,
                                                  .include_history = r.include_history.value_or(true),
                                                  .read_tool_available = has("builtin-read"),
                                              });
}

// Ends a turn that was stopped while it was being prepared, as a stop with nothing to keep.
bool stopped_during_preparation(const ChatTurnRequest& r, const EventEmitter& emit) {
  // After a true result the caller must return at once, because the turn's ending has already been
  // handed to end_turn.
  if (!r.cancel_token.is_cancelled()) return false;
  LD_LOG_INFO("🛑 [background_task] Generation cancelled while the turn was being prepared");
  // No reply text exists at this point, so the message is null, and the cancelled flag tells this
  // ending from a stopped stream that kept its text.
  end_turn(emit, r.lease.get(), r.cancel_token, r.conversation_id, "chat-complete",
           json{{"conversation_id", r.conversation_id}, {"message", nullptr}, {"cancelled", true}});
  return true;
}

}  // namespace

// Builds the list in order, assistant tools first and MCP servers after, then filters it. Each
// database read has its own try block, so a failed read loses its own ids and keeps the others:
// with the assistant's tools unreadable, the servers are still offered.
std::vector<std::string> enabled_tool_ids(const AppState& state, const std::string& provider, const std::string& model,
                                          const std::optional<std::string>& assistant_id,
                                          const std::string& conversation_id, bool disable_tools) {
  std::vector<std::string> ids;
  if (disable_tools) return ids;
  // Compares an optional with false, so a known "no" alone matches. For a model the catalogue does
  // not know, nullopt == false is false and the tools stay.
  if (catalogue_tool_use(state, provider, model) == false) return ids;
  if (assistant_id) {
    try {
      ids = db::get_assistant_tool_ids(*state.db, *assistant_id);
    } catch (const std::exception&) {
      // The list goes without them.
    }
  }
  try {
    const auto settings = db::get_conversation_settings(*state.db, conversation_id);
    ids.insert(ids.end(), settings.enabled_mcp_server_ids.begin(), settings.enabled_mcp_server_ids.end());
  } catch (const std::exception&) {
    // The list goes without the conversation's servers.
  }
  // A built-in the user switched off is not offered, so nothing may tell the model to use it.
  chat::TurnToolSet set{.tool_ids = std::move(ids), .skills = {}, .settings = std::nullopt};
  chat::drop_disabled_builtin_tools(*state.db, set);
  // A member of a local is not moved implicitly on return, so without std::move the whole vector
  // would be copied.
  return std::move(set.tool_ids);
}

void spawn_background_task(ChatTurnRequest request) {
  LD_LOG_INFO("🔄 [send_message] Spawning background task...");
  // The request is moved into the lambda, so the task owns it and needs nothing from the caller's
  // stack. The lambda is mutable because a const capture could not be moved on.
  runtime::spawn([request = std::move(request)]() mutable { process_llm_request(std::move(request)); }).detach();
}

void process_llm_request(ChatTurnRequest r) {
  // Made before the try block because the catch blocks need it to report a failure.
  const EventEmitter emit = broker_event_emitter(r.app);
  const std::string conversation_id = r.conversation_id;
  // A second owner of the lease: the catch blocks and the last line can ask it whether the run has
  // ended, whatever the stages do with r.lease.
  const auto lease = r.lease;
  try {
    LD_LOG_INFO("🎯 [background_task] Started processing LLM request");
    const AppDirs dirs = AppDirs::from(r.app.paths());
    const std::vector<std::string> tool_ids = enabled_tool_ids(r.state, r.route.provider_type, r.route.model_id,
                                                               r.assistant_db_id, r.conversation_id, r.disable_tools);
    // Either web tool is enough. The list is already filtered, so a tool the user switched off
    // does not count.
    const bool model_can_fetch = std::any_of(tool_ids.begin(), tool_ids.end(), [](const std::string& id) {
      return id == "builtin-web-fetch" || id == "builtin-web-search";
    });
    // The token is read between steps, so a stop during the attachment work takes effect when that
    // step returns. These early returns skip the release at the end of the function; they pass the
    // lease to end_turn instead.
    if (stopped_during_preparation(r, emit)) return;

    // Not const, because stored_images is moved out at the hand-over. The model's images and files
    // are read before that, in turn_messages.
    PersistedTurn attachments =
        process_turn_attachments(r.state, dirs, emit,
                                 TurnAttachmentInputs{.reuse_attachment_ids = r.reuse_attachment_ids,
                                                      .images = r.images,
                                                      .files = r.files,
                                                      .is_regenerate = r.is_regenerate,
                                                      .user_message_id = r.user_message_id,
                                                      .conversation_id = r.conversation_id});
    if (stopped_during_preparation(r, emit)) return;

    // Searching and fetching honour the turn's token: a stop ends a slow page instead of waiting for it.
    SearchOutcome search;
    if (r.search_enabled) {
      search = process_search_decision(*r.state.db, emit,
                                       SearchDecisionRequest{.conversation_id = r.conversation_id,
                                                             .message_id = r.user_message_id,
                                                             .user_text = r.content,
                                                             .route = r.route,
                                                             .model_can_fetch = model_can_fetch},
                                       r.cancel_token);
    }
    // Built even when nothing is to be fetched: absent lists become empty ones. The search
    // result's id goes along only if the search gave URLs.
    UrlFetchRequest fetch{.conversation_id = r.conversation_id,
                          .message_id = r.user_message_id,
                          .user_urls = r.urls_to_fetch.value_or(std::vector<std::string>{}),
                          .search_urls = search.urls,
                          .reuse_fetch_result_ids = r.reuse_fetch_result_ids.value_or(std::vector<std::string>{}),
                          .search_result_id = search.urls.empty() ? std::nullopt : search.search_result_id};
    std::vector<FetchedWebResource> pages =
        fetch_and_store_urls(*r.state.db, dirs, emit, fetch, r.cancel_token).resources;
    // A regenerated turn also takes the pages stored for its user message, placed after those
    // fetched now.
    if (r.is_regenerate) {
      auto stored = load_message_fetch_resources(*r.state.db, dirs, r.user_message_id);
      pages.insert(pages.end(), stored.begin(), stored.end());
    }
    if (stopped_during_preparation(r, emit)) return;

    // The model's text is built in a local, so r.content stays as the user wrote it. Search
    // context comes last, after a separator line.
    std::string model_content = build_llm_content_with_attachments(r.content, pages);
    if (search.context) model_content += "\n\n---\n" + *search.context;
    std::vector<ChatMessage> messages = turn_messages(r.state, r, model_content, attachments, dirs, tool_ids);
    models::ModelParameters params = resolve_model_parameters(r.state, r.conversation_id, r.assistant_db_id,
                                                              r.use_provider_defaults, r.parameter_overrides);
    // The message list already holds the prompt the turn runs with (the page's own or the default);
    // it goes to the agent as its instructions, not as a user message.
    std::optional<std::string> system_prompt;
    // The prompt is copied, not removed, so the list handed over still begins with its system
    // entry. The empty check must come first, since front() on an empty vector is undefined.
    if (!messages.empty() && messages.front().role == "system") system_prompt = messages.front().content;
    if (stopped_during_preparation(r, emit)) return;

    LD_LOG_INFO("📤 [background_task] Sending chat request to LLM (model: {})", r.route.model_id);
    LD_LOG_INFO("🤖 [background_task] Using agent-based streaming");
    // From here the agent stage owns the ending. If it throws, the lease tells the catch blocks
    // whether that ending has already gone out.
    handle_agent_streaming(r, PreparedTurn{.messages = std::move(messages),
                                           .system_prompt = std::move(system_prompt),
                                           .model_params = std::move(params),
                                           .stored_images = std::move(attachments.stored_images)});
  } catch (const std::exception& e) {
    LD_LOG_ERROR("❌ [background_task] Turn failed: {}", e.what());
    // A turn whose run ended has sent its one ending already (and released its entry).
    if (!lease || !lease->released())
      end_turn(emit, lease.get(), r.cancel_token, conversation_id, "chat-error",
               json{{"conversation_id", conversation_id}, {"error", e.what()}});
  } catch (...) {
    // Catches what does not derive from std::exception, so nothing leaves the detached task. Such
    // a value has no text to show, hence the fixed message.
    LD_LOG_ERROR("❌ [background_task] Turn failed with an unknown error");
    if (!lease || !lease->released())
      end_turn(emit, lease.get(), r.cancel_token, conversation_id, "chat-error",
               json{{"conversation_id", conversation_id}, {"error", "Unknown error"}});
  }
  // The run may have released the lease already, so release() has to accept a second call.
  if (lease) lease->release();
}

}  // namespace lumadrift::app
