/*
 * Puts a server's question to the page and blocks the asking thread until it is settled. prompt
 * stores a one-shot sender under a new id and waits on the receiver; answer, called from
 * elsewhere, finds the sender by that id and sends. Both sides share pending_ under mutex_, and
 * removing an entry is what settles a question, so it is settled once.
 */
#include "app/src/mcp/elicitation.h"

#include <nlohmann/json.hpp>

#include "platform/base/uuid.h"

namespace lumadrift::app {

using agent::mcp::McpElicitationAnswer;
using agent::mcp::McpElicitationRequest;

McpElicitationAnswer ElicitationBroker::prompt(const std::string& server_name, const McpElicitationRequest& request,
                                               const runtime::CancellationToken& token) {
  const std::string id = uuid_v7();
  auto [sender, receiver] = runtime::oneshot<McpElicitationAnswer>();
  {
    std::lock_guard lock(mutex_);
    // Stored before the event goes out, so even an immediate answer finds its entry.
    pending_.emplace(id, std::move(sender));
  }
  nlohmann::json payload{{"request_id", id}, {"server_name", server_name}, {"message", request.message}};
  if (request.kind == McpElicitationRequest::Kind::Url) {
    payload["mode"] = "url";
    payload["url"] = request.url;
  } else {
    payload["mode"] = "form";
    payload["schema"] = request.requested_schema;
  }
  // A nlohmann::json object sorts its keys, so the order of the form's fields has to travel as a
  // list of its own.
  payload["field_order"] = request.field_order;
  if (!request.conversation_id.empty()) payload["conversation_id"] = request.conversation_id;
  if (emit_) emit_("mcp-elicitation-requested", payload);
  // Whoever removes the entry resolves the question: answer() when the page answered, this guard
  // when the wait ended any other way (also when the wait is left by an exception).
  struct CloseOnDrop {
    ElicitationBroker* broker;
    std::string id;
    ~CloseOnDrop() {
      bool unanswered = false;
      {
        std::lock_guard lock(broker->mutex_);
        // The erase count tells who was first: 0 means answer() has already taken the entry, 1
        // means that the question ends here.
        unanswered = broker->pending_.erase(id) > 0;
      }
      // Emitted after the lock is released, so a listener that calls back into the broker does not
      // block on mutex_.
      if (unanswered && broker->emit_) broker->emit_("mcp-elicitation-resolved", nlohmann::json{{"request_id", id}});
    }
  } guard{this, id};
  auto got = receiver.recv(&token);
  // No value means that the wait ended without an answer, which the server hears as a decline.
  if (!got.has_value()) return McpElicitationAnswer{McpElicitationAnswer::Action::Decline, {}};
  return std::move(*got.value);
}

std::optional<McpElicitationAnswer> parse_answer(const std::string& action, std::optional<nlohmann::json> content) {
  using Action = McpElicitationAnswer::Action;
  // Accepting without content still carries a JSON null, so the content of an accepted answer is a
  // defined value.
  if (action == "accept")
    return McpElicitationAnswer{Action::Accept, std::move(content).value_or(nlohmann::json(nullptr))};
  if (action == "decline") return McpElicitationAnswer{Action::Decline, {}};
  if (action == "cancel") return McpElicitationAnswer{Action::Cancel, {}};
  return std::nullopt;
}

bool ElicitationBroker::answer(const std::string& request_id, McpElicitationAnswer answer) {
  std::lock_guard lock(mutex_);
  // A second answer to the same id finds nothing and returns false, because the first one removed
  // the entry.
  auto it = pending_.find(request_id);
  if (it == pending_.end()) return false;
  bool sent = it->second.send(std::move(answer));
  pending_.erase(it);
  return sent;
}

size_t ElicitationBroker::pending_count() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace lumadrift::app
