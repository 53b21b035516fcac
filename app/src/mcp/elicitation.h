#pragma once
// Forwards MCP servers' questions to the user ("mcp-elicitation-requested") and waits for the answer
// that `resolve_mcp_elicitation` delivers, keyed by request id. The shell manages one shared broker,
// and the same object is the MCP connection manager's elicitation prompter.

#include "app/src/event_emitter.h"
#include "app/src/mcp/manager.h"

namespace lumadrift::app {

class ElicitationBroker : public McpElicitationPrompter {
 public:
  explicit ElicitationBroker(EventEmitter emit) : emit_(std::move(emit)) {}
  ElicitationBroker(const ElicitationBroker&) = delete;
  ElicitationBroker& operator=(const ElicitationBroker&) = delete;

  const EventEmitter& emitter() const { return emit_; }

 private:
  EventEmitter emit_;
};

}  // namespace lumadrift::app
