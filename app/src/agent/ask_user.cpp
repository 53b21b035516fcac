#include "app/src/agent/ask_user.h"

#include <nlohmann/json.hpp>

#include "platform/base/uuid.h"

namespace lumadrift::app {

using nlohmann::json;

bool AskUserBroker::answer(const std::string& request_id, agent::AskUserOutcome outcome) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(request_id);
  if (it == pending_.end()) return false;
  auto sender = std::move(it->second);
  pending_.erase(it);
  return sender.send(std::move(outcome));
}

std::pair<std::string, runtime::OneshotReceiver<agent::AskUserOutcome>> AskUserBroker::open(
    const std::string& conversation_id, const std::vector<agent::AskUserQuestion>& questions) {
  auto [sender, receiver] = runtime::oneshot<agent::AskUserOutcome>();
  std::string id = uuid_v7();
  {
    std::lock_guard lock(mutex_);
    pending_.insert_or_assign(id, std::move(sender));
  }
  // The entry is in the table before the event leaves, so an answer never precedes its question.
  json list = json::array();
  for (const auto& q : questions) list.push_back(agent::to_json(q));
  if (emit_)
    emit_("ask-user-requested", json{{"request_id", id}, {"conversation_id", conversation_id}, {"questions", list}});
  return {std::move(id), std::move(receiver)};
}

void AskUserBroker::close_unanswered(const std::string& request_id) {
  runtime::OneshotSender<agent::AskUserOutcome> dropped;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(request_id);
    if (it == pending_.end()) return;
    dropped = std::move(it->second);
    pending_.erase(it);
  }
  if (emit_) emit_("ask-user-resolved", json{{"request_id", request_id}});
}

size_t AskUserBroker::open_count() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::optional<agent::AskUserOutcome> parse_response(std::string_view action,
                                                    std::vector<agent::AskUserAnswer> answers) {
  using Kind = agent::AskUserOutcome::Kind;
  if (action == "submit") return agent::AskUserOutcome{Kind::Answered, std::move(answers)};
  if (action == "discuss") return agent::AskUserOutcome{Kind::Discuss, std::move(answers)};
  if (action == "decline") return agent::AskUserOutcome{Kind::Declined, {}};
  return std::nullopt;
}

namespace {

// Closes the question set when its wait ends in any way, including an exception.
class CloseOnDrop {
 public:
  CloseOnDrop(std::shared_ptr<AskUserBroker> broker, std::string request_id)
      : broker_(std::move(broker)), request_id_(std::move(request_id)) {}
  CloseOnDrop(const CloseOnDrop&) = delete;
  CloseOnDrop& operator=(const CloseOnDrop&) = delete;
  ~CloseOnDrop() {
    try {
      broker_->close_unanswered(request_id_);
    } catch (...) {  // a destructor must not throw; the emitter already drops its own failures
    }
  }

 private:
  std::shared_ptr<AskUserBroker> broker_;
  std::string request_id_;
};

}  // namespace

agent::AskUserOutcome TurnAskUser::prompt(const agent::AskUserRequest& request) {
  auto [request_id, receiver] = broker_->open(conversation_id_, request.questions);
  CloseOnDrop guard(broker_, request_id);
  auto result = receiver.recv(&cancel_);
  if (result.status == runtime::RecvStatus::Value) return std::move(*result.value);
  return agent::AskUserOutcome{agent::AskUserOutcome::Kind::Cancelled, {}};
}

}  // namespace lumadrift::app
