/*
 * Builds AgentError values, one factory per kind, each pairing the kind with a detail string and a
 * finished message.
 */
#include "agent-core/src/agent/agent_error.h"

#include <fmt/format.h>

namespace lumadrift::agent {

AgentError AgentError::missing_api_key(std::string_view provider) {
  return AgentError(Kind::MissingApiKey, std::string(provider), fmt::format("API key is required for {}", provider));
}
AgentError AgentError::missing_user_message() {
  return AgentError(Kind::MissingUserMessage, "", "No user message was provided");
}
// The caller's text is stored unchanged as the detail and also woven into the message, so code can
// read the detail without parsing the sentence; kinds with fixed wording leave the detail empty.
AgentError AgentError::invalid_provider(std::string_view detail) {
  return AgentError(Kind::InvalidProvider, std::string(detail), fmt::format("Invalid provider configuration: {}", detail));
}
AgentError AgentError::provider(std::string_view detail) {
  return AgentError(Kind::Provider, std::string(detail), fmt::format("Provider request failed: {}", detail));
}
AgentError AgentError::cancelled() { return AgentError(Kind::Cancelled, "", "Generation was cancelled"); }
AgentError AgentError::consumer_closed() {
  return AgentError(Kind::ConsumerClosed, "", "The event consumer was closed");
}

}  // namespace lumadrift::agent
