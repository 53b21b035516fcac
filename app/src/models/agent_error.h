#pragma once
// The error of the provider and agent layer: a few ways in which preparing or running an agent can
// fail, each with a fixed text. It converts into the program's Error with that text as its message
// and an empty context chain.

#include <string>
#include <string_view>
#include <variant>

#include "platform/base/error.h"

namespace lumadrift::app::models {

class AgentError : public lumadrift::Error {
 public:
  enum class Kind { MissingApiKey, MissingUserMessage, InvalidProvider, Provider, Cancelled, ConsumerClosed };

  // "API key is required for {what}"; `what` names a fixed thing (a provider kind).
  static AgentError missing_api_key(std::string_view what);
  static AgentError missing_user_message();
  static AgentError invalid_provider(std::string detail);
  // Wraps the display text of a lower error: "Provider request failed: {text}".
  static AgentError provider(std::string detail);
  static AgentError cancelled();
  static AgentError consumer_closed();

  Kind kind() const noexcept { return kind_; }
  // The payload of the variants that carry one, else empty.
  const std::string& payload() const noexcept { return payload_; }
  // The display text (same as message()).
  const std::string& display() const noexcept { return message(); }
  // "Cancelled", "Provider(\"...\")" with the payload quoted and escaped.
  std::string debug() const;

 private:
  AgentError(Kind kind, std::string payload, std::string display)
      : Error(std::move(display)), kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  std::string payload_;
};

}  // namespace lumadrift::app::models
