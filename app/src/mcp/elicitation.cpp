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
    pending_.emplace(id, std::move(sender));
  }
  nlohmann::json payload{{"request_id", id}, {"server_name", server_name}, {"message", request.message}};
  if (request.kind == McpElicitationRequest::Kind::Url) {
    payload["mode"] = "url";
    payload["url"] = request.url;
  } else {
    payload["mode"] = "form";
    payload["requested_schema"] = request.requested_schema;
  }
  if (emit_) emit_("mcp-elicitation-requested", payload);
  auto got = receiver.recv(&token);
  {
    std::lock_guard lock(mutex_);
    pending_.erase(id);
  }
  if (emit_) emit_("mcp-elicitation-resolved", nlohmann::json{{"request_id", id}});
  if (!got.has_value()) return McpElicitationAnswer{McpElicitationAnswer::Action::Decline, {}};
  return std::move(*got.value);
}

bool ElicitationBroker::answer(const std::string& request_id, McpElicitationAnswer answer) {
  std::lock_guard lock(mutex_);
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
