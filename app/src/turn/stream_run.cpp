/*
 * Takes a turn from its message list to its single ending event. run_agent_stream passes the
 * messages through the vision fit and the split into prompt and history, then lets the driver fill
 * the shared accumulators through the chunk callback. Only after the driver has returned are those
 * accumulators read, to build the outcome and store the reply. The stages hand the ending back as
 * an event name and payload instead of emitting it, so end_turn sends it from one place, whether
 * the stages succeeded or threw.
 */
#include "app/src/turn/stream_run.h"

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/providers/thinking.h"
#include "app/src/agent/agent_builder.h"
#include "app/src/agent/agent_streaming.h"
#include "app/src/agent/provider_messages.h"
#include "app/src/db/stopped_replies.h"
#include "app/src/models/json_value.h"
#include "app/src/permission/auto_review.h"
#include "app/src/permission/permission.h"
#include "app/src/turn/attachment_manifest.h"
#include "app/src/turn/reply_persistence.h"
#include "app/src/turn/stream_accumulators.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"

namespace lumadrift::app {
namespace {

using nlohmann::json;

bool blank(std::string_view text) { return utf8::trim_white_space(text).empty(); }

// Drops the images of a model that cannot see them and notes, on the last user message, where the
// turn's stored images can be found instead.
void fit_to_no_vision(std::vector<ChatMessage>& messages, const AgentStreamContext& ctx, const TurnEnv& env) {
  size_t count = 0;
  // Counted over the whole list, history included, and before the images are cleared below; the
  // count decides both the warning and whether a note is added.
  for (const auto& m : messages) count += m.images.size();
  if (count > 0) {
    LD_LOG_WARN("🚫 [agent_streaming] Model '{}' does not support vision; dropping {} image(s) from direct input",
                ctx.model_id, count);
    env.emit("chat-warning", json{{"conversation_id", ctx.conversation_id},
                                  {"warning", "model_no_vision"},
                                  {"images", count},
                                  {"annotated", !ctx.stored_images.empty()}});
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const StoredImage& image : ctx.stored_images) {
    // A stored image whose path yields no reference is left out of the note; if none yields one,
    // the note is empty and the messages get no text.
    if (auto ref = attachment_reference(image.storage_path)) pairs.emplace_back(image.name, *ref);
  }
  const std::string note = format_image_annotations(pairs, !ctx.tools_disabled);
  for (auto& m : messages) m.images.clear();
  // The images are gone by now in either case. Without the count check, a turn whose messages
  // carried no images would still get a note about its stored ones.
  if (count == 0 || note.empty()) return;
  // Walking backwards makes the first hit the latest user message, and the break keeps the note
  // out of earlier ones.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role == "user") {
      it->content += "\n\n" + note;
      break;
    }
  }
}

// For events sent while the ending is still being worked out. A throw from here would reach the
// catch in run_agent_stream, which would skip storing the reply or report a reply already stored
// as a chat-error.
void emit_ending(const TurnEnv& env, std::string_view event, const json& payload) {
  try {
    env.emit(event, payload);
  } catch (...) {
    // A failed emission changes nothing of the turn.
  }
}

}  // namespace

std::string format_image_annotations(const std::vector<std::pair<std::string, std::string>>& pairs,
                                     bool read_tool_available) {
  // fit_to_no_vision relies on this empty text to tell that there is nothing to append.
  if (pairs.empty()) return {};
  const std::string_view note =
      read_tool_available
          ? "This model cannot view image pixels directly. Each attached image is preserved at its path; use the read "
            "tool on a path (optionally with the question argument to inspect it via the vision model)."
          : "This model cannot view image pixels directly. The attached images are preserved as files at the listed "
            "paths but cannot be inspected in this conversation.";
  std::string out = fmt::format("<image_attachments note=\"{}\">\n", note);
  for (const auto& [name, reference] : pairs) {
    // Both values land between double quotes, so they go through xml_attr first.
    out += fmt::format("<image name=\"{}\" path=\"{}\" />\n", chat::xml_attr(name), chat::xml_attr(reference));
  }
  out += "</image_attachments>";
  return out;
}

// Splits the list in one pass that keeps its order. With system, user, assistant, user and
// has_system_prompt set, the system message is skipped, the history holds the first user message
// and the assistant's, and the last user message becomes the prompt.
PromptAndHistory prompt_and_history(const std::vector<ChatMessage>& messages, const std::string& user_content,
                                    bool has_system_prompt) {
  std::optional<llm::Message> prompt;
  std::vector<llm::Message> history;
  for (size_t i = 0; i < messages.size(); ++i) {
    const ChatMessage& m = messages[i];
    if (m.role == "system" && has_system_prompt) continue;
    llm::Message converted = convert_chat_message(m);
    // The position is that in the full list, so only its very last message can become the prompt;
    // a user message followed by an assistant's goes to the history.
    if (i + 1 == messages.size() && m.role == "user") {
      prompt = std::move(converted);
    } else {
      history.push_back(std::move(converted));
    }
  }
  // Reached when the list is empty or ends with another role. This prompt carries the text alone,
  // with both lists empty.
  if (!prompt) prompt = build_user_message(user_content, {}, {});
  return {std::move(*prompt), std::move(history)};
}

namespace {

using Ending = std::pair<std::string, json>;

// The driver's answer, or the text of its failure.
struct DriverResult {
  std::optional<ChatResponse> response;
  std::optional<std::string> error;
};

// Turns an exception into text, so that a stream breaking halfway does not unwind the run: the
// caller can still close open questions and store what the chunks gathered.
DriverResult drive_stream(llm::Agent agent, PromptAndHistory turn, const AgentStreamContext& ctx,
                          const runtime::CancellationToken& cancel, StreamChunkHandler on_chunk) {
  DriverResult result;
  try {
    result.response = stream_chat_with_agent(std::move(agent), std::move(turn.prompt), std::move(turn.history), cancel,
                                             ctx.provider_type, std::move(on_chunk));
  } catch (const std::exception& e) {
    result.error = e.what();
  } catch (...) {
    result.error = "Unknown error";
  }
  return result;
}

// Questions still open belong to a turn that is over, and so do overrides armed for it.
void close_open_questions(const TurnEnv& env, const AppState& state, const std::string& conversation_id) {
  auto_review::clear_overrides(conversation_id);
  // The overrides above are cleared even when there is no approvals object.
  if (!state.approvals) return;
  for (const std::string& request_id : state.approvals->cancel_conversation(conversation_id)) {
    emit_ending(env, "permission-resolved", json{{"request_id", request_id}});
  }
}

// What the turn produced: the driver's response, or when it failed what the chunks had gathered.
StreamOutcome outcome_of(const DriverResult& driven, const StreamAccumulators& acc, const AgentStreamContext& ctx,
                         const runtime::CancellationToken& cancel) {
  StreamOutcome outcome;
  if (driven.error) {
    // A stop can make the driver throw. That error is logged but not put in stream_error, so a
    // stopped turn does not carry it as a failure; stream_failed is still set below.
    if (cancel.is_cancelled()) {
      LD_LOG_INFO("🛑 [agent_streaming] Generation cancelled (stream returned error)");
    } else {
      LD_LOG_ERROR("❌ [agent_streaming] Stream error: {}", *driven.error);
      outcome.stream_error = driven.error;
    }
    // There is no response to read here, so thinking is parsed out of the streamed text. Reasoning
    // that arrived as its own chunks takes precedence over what the parser finds.
    const agent::ParsedThinking parsed = agent::parse_thinking_content(acc.full_content);
    outcome.content = parsed.content;
    outcome.reasoning = !acc.full_reasoning.empty() ? std::optional(acc.full_reasoning) : parsed.thinking;
    outcome.stream_failed = true;
  } else {
    outcome.content = driven.response->content;
    outcome.reasoning = driven.response->thinking;
    outcome.tokens = driven.response->tokens;
    // A driver that returned normally can still report an error beside its content; stream_failed
    // then keeps its default.
    outcome.stream_error = driven.response->error;
  }
  if (outcome.stream_error) {
    if (auto refusal = keyless_refusal(ctx.route, *outcome.stream_error))
      outcome.stream_error = "[HTTP 401] " + *refusal;  // the page shows the status as a badge
  }
  // Read after the driver has returned, so a stop counts even if the response came back complete.
  outcome.cancelled = cancel.is_cancelled();
  return outcome;
}

void log_outcome(const StreamOutcome& outcome) {
  if (outcome.cancelled) {
    LD_LOG_INFO("🛑 [agent_streaming] Cancelled. Content: {} chars, stream_error: {}", outcome.content.size(),
                outcome.stream_failed);
  } else if (!outcome.stream_error) {
    LD_LOG_INFO("✅ [agent_streaming] Response complete: {} chars", outcome.content.size());
  } else {
    LD_LOG_INFO("⚠️ [agent_streaming] Stream failed after {} chars: {}", outcome.content.size(),
                *outcome.stream_error);
  }
}

// The stream can end with a segment still open, so the open reasoning and text are checked beside
// the closed ones. The outcome's content is checked too, as the driver's response may hold text
// that the accumulators lack.
bool has_reply_data(const StreamAccumulators& acc, const StreamOutcome& outcome) {
  return !acc.tool_calls.empty() || !acc.thinking_segments.empty() || !blank(acc.current_reasoning) ||
         !acc.content_blocks.empty() || !blank(acc.current_segment()) ||
         (outcome.reasoning && !outcome.reasoning->empty()) || !acc.images.empty() || !blank(outcome.content);
}

// Stores the reply and answers the turn's ending: the stored message, or why it could not be stored.
std::optional<Ending> save_reply(const TurnEnv& env, const AppState& state, const AgentStreamContext& ctx,
                                 const StreamOutcome& outcome, StreamAccumulators& acc) {
  const std::string& conversation_id = ctx.conversation_id;
  const ReplyTarget target{conversation_id, ctx.user_message_id, ctx.model_db_id, ctx.assistant_db_id,
                           ctx.mcp_tool_servers};
  // Declared outside the try so that it outlives it; the catch returns, so below it the value is
  // set.
  std::optional<StoredReply> stored;
  try {
    stored = store_reply(state, env.dirs, target, outcome, acc);
  } catch (const std::exception& e) {
    LD_LOG_ERROR("Failed to save assistant message: {}", e.what());
    return Ending{"chat-error", json{{"conversation_id", conversation_id},
                                     {"error", fmt::format("Failed to save message: {}", e.what())}}};
  }
  LD_LOG_INFO("✅ [agent_streaming] Assistant message saved with id: {}", stored->message.id);
  // A stopped reply keeps its mark after a restart; without it the reply only looks cut short.
  if (outcome.cancelled) {
    // The message is already stored, so a failure to mark it is only logged. Let through, it would
    // end the turn as a chat-error.
    try {
      db::mark_reply_stopped(*state.db, stored->message.id);
    } catch (const std::exception& e) {
      LD_LOG_WARN("⚠️ [agent_streaming] Could not keep the stopped mark of {}: {}", stored->message.id, e.what());
    }
  }
  // The reply stands, but the steps that show how it came about are missing: the page says so.
  if (stored->lost_steps > 0) {
    emit_ending(env, "chat-warning",
                json{{"conversation_id", conversation_id},
                     {"warning", "reply_steps_not_saved"},
                     {"message_id", stored->message.id},
                     {"count", stored->lost_steps}});
  }
  // A stream that broke after some text ends here too, not as a chat-error: with "Hel" received,
  // the message holds "Hel" and error holds the failure's text. Without a failure, error is null.
  return Ending{"chat-complete", json{{"conversation_id", conversation_id},
                                      {"message", models::to_json_value(stored->message)},
                                      {"error", outcome.stream_error ? json(*outcome.stream_error) : json(nullptr)}}};
}

// A reply with nothing in it is not stored: a stopped turn ends without a message, any other on an
// error.
std::optional<Ending> ending_of(const TurnEnv& env, const AppState& state, const AgentStreamContext& ctx,
                                const StreamOutcome& outcome, StreamAccumulators& acc) {
  const std::string& conversation_id = ctx.conversation_id;
  // Data outranks the stop: a cancelled turn that produced something goes on to save_reply.
  const bool has_data = has_reply_data(acc, outcome);
  if (!has_data && outcome.cancelled) {
    LD_LOG_INFO("⚠️ [agent_streaming] Cancelled with no data to save");
    return Ending{"chat-complete",
                  json{{"conversation_id", conversation_id}, {"message", nullptr}, {"cancelled", true}}};
  }
  if (!has_data) {
    LD_LOG_INFO("⚠️ [agent_streaming] Skipping save of empty response");
    // The driver's own error is preferred; the fixed text serves a stream that ended without one
    // and without content.
    return Ending{"chat-error", json{{"conversation_id", conversation_id},
                                     {"error", outcome.stream_error.value_or("Model returned empty response")}}};
  }
  return save_reply(env, state, ctx, outcome, acc);
}

}  // namespace

void run_agent_stream(const TurnEnv& env, const AppState& state, llm::Agent agent, std::vector<ChatMessage> messages,
                      const AgentStreamContext& ctx, const runtime::CancellationToken& cancel,
                      const std::shared_ptr<GenerationRegistry::Lease>& lease) {
  const std::string& conversation_id = ctx.conversation_id;
  std::optional<Ending> ending;
  try {
    // Must come before the split, which converts the messages: images removed or a note added
    // later would not reach the model.
    if (!ctx.supports_vision) fit_to_no_vision(messages, ctx, env);
    PromptAndHistory turn = prompt_and_history(messages, ctx.user_content, ctx.has_system_prompt);
    // Shared, because the handler is moved into the driver while the accumulators are still needed
    // after it returns.
    auto acc = std::make_shared<StreamAccumulators>();
    const DriverResult driven =
        drive_stream(std::move(agent), std::move(turn), ctx, cancel,
                     StreamChunkHandler(acc, env.emit, conversation_id, cancel, ctx.mcp_tool_servers));
    // Placed after the driver, which reports failure by value, so this also runs when the stream
    // broke or was stopped.
    close_open_questions(env, state, conversation_id);
    const StreamOutcome outcome = outcome_of(driven, *acc, ctx, cancel);
    log_outcome(outcome);
    ending = ending_of(env, state, ctx, outcome, *acc);
  } catch (const std::exception& e) {
    LD_LOG_ERROR("❌ [agent_streaming] Turn failed: {}", e.what());
    if (!ending) ending = {"chat-error", json{{"conversation_id", conversation_id}, {"error", e.what()}}};
  } catch (...) {
    LD_LOG_ERROR("❌ [agent_streaming] Turn failed with an unknown error");
    if (!ending) ending = {"chat-error", json{{"conversation_id", conversation_id}, {"error", "Unknown error"}}};
  }
  // Keeps the dereference below defined, since ending_of returns an optional.
  if (!ending) ending = {"chat-error", json{{"conversation_id", conversation_id}, {"error", "Unknown error"}}};
  end_turn(env.emit, lease.get(), cancel, conversation_id, ending->first, ending->second);
}

// Also called directly for a turn whose agent could not be created, before any run. The lease may
// be null; release is then skipped.
void end_turn(const EventEmitter& emit, GenerationRegistry::Lease* lease, const runtime::CancellationToken& cancel,
              const std::string& conversation_id, std::string_view event, const json& payload) {
  // The entry goes before the page hears of the end, so a message sent at once is not refused;
  // a stopped turn says so before its ending, never after it.
  if (lease) lease->release();
  // Guards each event by itself, so a failed "generation-stopped" does not keep the ending from
  // being sent.
  const auto announce = [&](std::string_view name, const json& body) {
    try {
      emit(name, body);
    } catch (...) {
      // A failed emission changes nothing of the turn.
    }
  };
  // The token is read anew, so a stop that came while the reply was being stored is announced as
  // well.
  if (cancel.is_cancelled()) announce("generation-stopped", json{{"conversation_id", conversation_id}});
  announce(event, payload);
}

}  // namespace lumadrift::app
