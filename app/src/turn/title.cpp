/*
 * Gets a short conversation title from an auxiliary model, either automatically during a turn or
 * on request. Both ways meet in generate_conversation_title, which limits the call in time,
 * honours cancellation and normalizes the reply. The automatic way works only on an untitled
 * conversation, keeps its failures to the log, and stores and announces the title. The manual way
 * throws its failures and returns the title without storing it.
 */
#include "app/src/turn/title.h"

#include <exception>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/src/db/conversations.h"
#include "app/src/db/messages.h"
#include "app/src/turn/title_text.h"
#include "platform/base/error.h"
#include "platform/log/logger.h"
#include "platform/runtime/runtime.h"

namespace lumadrift::app::chat {
namespace {

// A child of `parent` that also fires after the time limit; the watchdog task ends as soon as the
// call is over.
class TimeLimitedToken {
 public:
  explicit TimeLimitedToken(const runtime::CancellationToken& parent) : token_(parent.child()) {
    // The detached task can outlive this object, so it captures copies of the tokens and a shared
    // pointer to the flag, never `this`.
    runtime::spawn([token = token_, done = done_, limited = limited_] {
      if (!done.wait_for(kTitleCallTimeLimit)) {
        *limited = true;
        // The flag is already set at this point, so a call that ends because of this cancel finds
        // timed_out() true.
        token.cancel();
      }
    }).detach();
  }
  // Wakes the watchdog before its limit, so it ends without setting the flag or cancelling the
  // call.
  ~TimeLimitedToken() { done_.cancel(); }
  TimeLimitedToken(const TimeLimitedToken&) = delete;
  TimeLimitedToken& operator=(const TimeLimitedToken&) = delete;

  const runtime::CancellationToken& token() const { return token_; }
  bool timed_out() const { return *limited_; }

 private:
  runtime::CancellationToken token_;
  runtime::CancellationToken done_;
  std::shared_ptr<std::atomic<bool>> limited_ = std::make_shared<std::atomic<bool>>(false);
};

// Conversations with an automatic title attempt running, and those whose attempt failed: neither
// gets another automatic attempt from later turns. Process-wide and immortal, as the tasks that use
// it are detached.
class TitleAttempts {
 public:
  static TitleAttempts& instance() {
    static auto* attempts = new TitleAttempts();
    return *attempts;
  }
  // False when an attempt is running or has failed for the conversation.
  bool begin(const std::string& conversation_id) {
    std::lock_guard lock(mutex_);
    if (failed_.contains(conversation_id)) return false;
    // The check and the insertion happen under one lock, so of two turns arriving together only
    // one gets true.
    return running_.insert(conversation_id).second;
  }
  // Must follow each begin that returned true, or the conversation stays marked as running.
  // Success leaves no mark, so a later turn may try again if the title is still empty; a failure
  // is remembered until the process ends.
  void end(const std::string& conversation_id, bool failed) {
    std::lock_guard lock(mutex_);
    running_.erase(conversation_id);
    if (failed) failed_.insert(conversation_id);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> running_;
  std::set<std::string> failed_;
};

}  // namespace

std::string generate_conversation_title(const Database& db, std::string_view user_text, const ConversationModel& model,
                                        const OneShotTextCall& call, const runtime::CancellationToken& cancel) {
  LD_LOG_INFO("🏷️ [generate_title] Starting title generation...");
  const AuxModel aux = resolve_aux_tiny(db, model);
  // Made after the model is resolved, so the time limit covers the call and not the database
  // reads.
  TimeLimitedToken limit(cancel);
  std::string reply;
  try {
    reply = call(aux, std::string(kTitleSystemPrompt), title_request(user_text), limit.token());
  } catch (...) {
    // A call that ended because of the token reports why, whatever the provider layer said.
    if (limit.timed_out()) throw Error("Title generation timed out");
    // `cancel` is the caller's own token, so this separates the caller's cancellation from the
    // time limit, which is tested first and wins when both happened.
    if (cancel.is_cancelled()) throw Error("Title generation was cancelled");
    throw;
  }
  // A call may also return normally after its token fired, perhaps with cut-off text; the same two
  // checks discard that reply.
  if (limit.timed_out()) throw Error("Title generation timed out");
  if (cancel.is_cancelled()) throw Error("Title generation was cancelled");
  auto title = normalize_generated_title(reply);
  if (!title) throw Error("Generated title was unusable: " + debug_quoted(reply));
  LD_LOG_INFO("🏷️ [generate_title] Generated title: {}", *title);
  return *title;
}

void auto_generate_title_if_needed(const Database& db, const EventEmitter& emit, const AutoTitleInput& input,
                                   const OneShotTextCall& call, const runtime::CancellationToken& cancel) {
  // A missing conversation or a failed read counts as titled, so in doubt nothing is generated or
  // overwritten.
  const auto is_untitled = [&] {
    try {
      const auto conversation = db::get_conversation(db, input.conversation_id);
      return conversation && conversation->title.empty();
    } catch (const std::exception&) {
      return false;
    }
  };
  if (!is_untitled()) return;
  // Tested before `begin`, so a greeting-like message records no attempt and a later turn can
  // still produce the title.
  if (is_low_signal_title_input(input.user_text)) {
    LD_LOG_INFO("🏷️ [auto_title] Low-signal first message, deferring title generation");
    return;
  }
  auto& attempts = TitleAttempts::instance();
  if (!attempts.begin(input.conversation_id)) return;
  LD_LOG_INFO("🏷️ [auto_title] Generating title for new conversation...");
  std::string title;
  try {
    title = generate_conversation_title(db, input.user_text, input.model, call, cancel);
  } catch (const std::exception& e) {
    // Any exception caught here counts as a failure, a timeout or a cancellation included, and
    // ends automatic attempts for this conversation.
    attempts.end(input.conversation_id, true);
    LD_LOG_WARN("⚠️  [auto_title] Failed to generate title: {}", e.what());
    return;
  }
  // Ended before the title is stored, so a failing update below is not remembered as a failed
  // attempt.
  attempts.end(input.conversation_id, false);
  // The model call takes seconds: a title set meanwhile (the user's rename, the translation view
  // marking its scratch conversation) is not overwritten.
  if (!is_untitled()) return;
  try {
    // A failure returns before the event is emitted, so listeners are not told of a title that was
    // not stored.
    db::update_conversation(db, input.conversation_id, title);
  } catch (const std::exception& e) {
    LD_LOG_ERROR("⚠️  [auto_title] Failed to update conversation title: {}", e.what());
    return;
  }
  LD_LOG_INFO("✅ [auto_title] Conversation title updated to: {}", title);
  if (emit) emit("conversation-updated", nlohmann::json{{"conversation_id", input.conversation_id}, {"title", title}});
}

// Does not consult TitleAttempts, so a title can be requested after the automatic attempt failed
// or while one is running.
std::string generate_conversation_title_manually(const Database& db, std::string_view conversation_id,
                                                 const OneShotTextCall& call,
                                                 const runtime::CancellationToken& cancel) {
  LD_LOG_INFO("🏷️ [manual_title] Generating title for conversation: {}", conversation_id);
  const auto messages = db::list_messages_by_conversation(db, conversation_id, std::nullopt, std::nullopt);
  if (messages.empty()) throw Error("No messages in conversation to generate title from");
  // Points into `messages`, which must stay alive and unchanged until the content has been used
  // below.
  const models::Message* first_user = nullptr;
  for (const auto& message : messages) {
    if (message.sender_type == "user") {
      first_user = &message;
      break;
    }
  }
  if (!first_user) throw Error("No user message found to generate title from");
  const AuxModel model = get_conversation_provider_info(db, conversation_id);
  // Wraps the conversation's own provider information in the form that generate_conversation_title
  // resolves the auxiliary model from.
  const ConversationModel conversation{model};
  auto title = generate_conversation_title(db, first_user->content, conversation, call, cancel);
  LD_LOG_INFO("🏷️ [manual_title] Generated title: {}", title);
  return title;
}

}  // namespace lumadrift::app::chat
