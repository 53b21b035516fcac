/*
 * Builds the errors of the agent layer through one factory per kind, each fixing the display text
 * that becomes the message of the base Error. Kinds with a detail also keep it apart as payload,
 * which debug() prints quoted behind the kind's name.
 */
#include "app/src/models/agent_error.h"

#include <fmt/format.h>

namespace lumadrift::app::models {

AgentError AgentError::missing_api_key(std::string_view what) {
  return AgentError(Kind::MissingApiKey, std::string(what), fmt::format("API key is required for {}", what));
}
AgentError AgentError::missing_user_message() {
  return AgentError(Kind::MissingUserMessage, {}, "No user message was provided");
}
AgentError AgentError::invalid_provider(std::string detail) {
  // The display text is built first, because the detail is moved away in the next statement.
  std::string display = "Invalid provider configuration: " + detail;
  return AgentError(Kind::InvalidProvider, std::move(detail), std::move(display));
}
AgentError AgentError::provider(std::string detail) {
  std::string display = "Provider request failed: " + detail;
  return AgentError(Kind::Provider, std::move(detail), std::move(display));
}
AgentError AgentError::cancelled() { return AgentError(Kind::Cancelled, {}, "Generation was cancelled"); }
AgentError AgentError::consumer_closed() {
  return AgentError(Kind::ConsumerClosed, {}, "The event consumer was closed");
}

std::string AgentError::debug() const {
  // Indexed by the value of Kind, so the names must stay in the order of the enum.
  static constexpr std::string_view kNames[] = {"MissingApiKey", "MissingUserMessage", "InvalidProvider",
                                                "Provider",      "Cancelled",          "ConsumerClosed"};
  const auto name = kNames[static_cast<size_t>(kind_)];
  if (kind_ == Kind::MissingUserMessage || kind_ == Kind::Cancelled || kind_ == Kind::ConsumerClosed) {
    return std::string(name);
  }
  std::string quoted = "\"";
  for (char c : payload_) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          quoted += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          quoted += c;
        }
    }
  }
  quoted += "\"";
  return fmt::format("{}({})", name, quoted);
}

}  // namespace lumadrift::app::models
