#pragma once
// The model's open ask_user questions across all conversations, keyed by request id. A turn's
// TurnAskUser registers each question set, raises "ask-user-requested" and waits for
// `resolve_ask_user` (AskUserBroker::answer) or for the turn's stop; a set that closes without an
// answer leaves the table and is announced with "ask-user-resolved". There is no time-out.
//
// Thread rules: any thread. One mutex guards the table; it is held to insert, to remove and to hand
// an outcome to its one-shot channel (which never blocks), never across a wait or an emission.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent-core/src/tools/ask_user.h"
#include "app/src/events/event_emitter.h"
#include "platform/runtime/cancellation.h"
#include "platform/runtime/channel.h"

namespace lumadrift::app {

class AskUserBroker : public std::enable_shared_from_this<AskUserBroker> {
 public:
  explicit AskUserBroker(EventEmitter emit) : emit_(std::move(emit)) {}
  AskUserBroker(const AskUserBroker&) = delete;
  AskUserBroker& operator=(const AskUserBroker&) = delete;

  const EventEmitter& emitter() const { return emit_; }

  // Delivers the user's outcome; false when no open question set has that id or its waiter is gone.
  bool answer(const std::string& request_id, agent::AskUserOutcome outcome);

  // Registers a question set and announces it; the id and the receiver the answer arrives on.
  std::pair<std::string, runtime::OneshotReceiver<agent::AskUserOutcome>> open(
      const std::string& conversation_id, const std::vector<agent::AskUserQuestion>& questions);
  // Removes the set when it is still open (it closed without an answer) and announces that.
  void close_unanswered(const std::string& request_id);
  size_t open_count() const;

 private:
  EventEmitter emit_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, runtime::OneshotSender<agent::AskUserOutcome>> pending_;
};

// "submit" -> Answered with the answers, "discuss" -> Discuss with the answers, "decline" ->
// Declined; anything else -> nothing.
std::optional<agent::AskUserOutcome> parse_response(std::string_view action, std::vector<agent::AskUserAnswer> answers);

// The ask_user prompter of one turn: asks through the broker and waits until the question set is
// answered or the turn's token is cancelled (then Cancelled).
class TurnAskUser : public agent::AskUserPrompter {
 public:
  TurnAskUser(std::string conversation_id, std::shared_ptr<AskUserBroker> broker, runtime::CancellationToken cancel)
      : conversation_id_(std::move(conversation_id)), broker_(std::move(broker)), cancel_(std::move(cancel)) {}

  agent::AskUserOutcome prompt(const agent::AskUserRequest& request) override;

 private:
  std::string conversation_id_;
  std::shared_ptr<AskUserBroker> broker_;
  runtime::CancellationToken cancel_;
};

}  // namespace lumadrift::app
