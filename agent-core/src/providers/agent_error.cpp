/*
 * Gives each error kind a named factory that fixes its message at construction, and renders a
 * second, escaped form from the kind and detail on request. The raw detail is stored beside the
 * finished message, so a caller can read it without cutting off a prefix.
 */
#include "agent-core/src/providers/agent_error.h"

#include <fmt/format.h>

#include "platform/base/debug_quote.h"

namespace lumadrift::agent {

AgentError AgentError::missing_api_key(std::string_view provider) {
  return AgentError(Kind::MissingApiKey, std::string(provider), fmt::format("API key is required for {}", provider));
}
AgentError AgentError::missing_user_message() {
  return AgentError(Kind::MissingUserMessage, "", "No user message was provided");
}
AgentError AgentError::invalid_provider(std::string_view detail) {
  return AgentError(Kind::InvalidProvider, std::string(detail),
                    fmt::format("Invalid provider configuration: {}", detail));
}
AgentError AgentError::provider(std::string_view detail) {
  return AgentError(Kind::Provider, std::string(detail), fmt::format("Provider request failed: {}", detail));
}
AgentError AgentError::cancelled() { return AgentError(Kind::Cancelled, "", "Generation was cancelled"); }
AgentError AgentError::consumer_closed() {
  return AgentError(Kind::ConsumerClosed, "", "The event consumer was closed");
}

std::string AgentError::debug_string() const {
  // There is no default case, so a compiler that checks enum coverage can point out a new kind
  // that has no text here.
  switch (kind_) {
    case Kind::MissingApiKey: return fmt::format("MissingApiKey({})", debug_quote(detail_));
    case Kind::MissingUserMessage: return "MissingUserMessage";
    case Kind::InvalidProvider: return fmt::format("InvalidProvider({})", debug_quote(detail_));
    case Kind::Provider: return fmt::format("Provider({})", debug_quote(detail_));
    case Kind::Cancelled: return "Cancelled";
    case Kind::ConsumerClosed: return "ConsumerClosed";
  }
  // Reached only if kind_ holds a value outside the enumerators; every listed kind returns above.
  return "AgentError";
}

}  // namespace lumadrift::agent
