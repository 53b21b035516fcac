#pragma once
// Forwards MCP servers' questions to the user ("mcp-elicitation-requested") and waits for the answer
// that `resolve_mcp_elicitation` delivers, keyed by request id. The shell manages one shared broker,
// and the same object is the MCP connection manager's elicitation prompter.
//
// "mcp-elicitation-resolved" tells the page that a question ended without its answer (time limit,
// cancellation, the server call ending), so it can close the dialog; an answered question gets no
// such event, because the page closes its own dialog when it answers.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/src/events/event_emitter.h"
#include "app/src/mcp/manager.h"
#include "platform/runtime/channel.h"

namespace lumadrift::app {

class ElicitationBroker : public McpElicitationPrompter {
 public:
  explicit ElicitationBroker(EventEmitter emit) : emit_(std::move(emit)) {}
  ElicitationBroker(const ElicitationBroker&) = delete;
  ElicitationBroker& operator=(const ElicitationBroker&) = delete;

  const EventEmitter& emitter() const { return emit_; }

  // Shows the question and waits for its answer; decline when `token` is cancelled first.
  agent::mcp::McpElicitationAnswer prompt(const std::string& server_name,
                                          const agent::mcp::McpElicitationRequest& request,
                                          const runtime::CancellationToken& token) override;
  // Delivers the user's answer; false when no question waits under the id.
  bool answer(const std::string& request_id, agent::mcp::McpElicitationAnswer answer);
  size_t pending_count() const;

 private:
  EventEmitter emit_;
  mutable std::mutex mutex_;
  std::map<std::string, runtime::OneshotSender<agent::mcp::McpElicitationAnswer>> pending_;
};

// The answer for an action of the page: "accept" (content, or null without one), "decline",
// "cancel"; none for any other action (compared exactly).
std::optional<agent::mcp::McpElicitationAnswer> parse_answer(const std::string& action,
                                                             std::optional<nlohmann::json> content);

}  // namespace lumadrift::app
