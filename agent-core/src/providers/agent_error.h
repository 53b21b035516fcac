#pragma once
// The agent library's error value: one kind and, for some kinds, a detail text.

#include <string>

#include "platform/base/error.h"

namespace lumadrift::agent {

class AgentError : public Error {
 public:
  enum class Kind { MissingApiKey, MissingUserMessage, InvalidProvider, Provider, Cancelled, ConsumerClosed };

  static AgentError missing_api_key(std::string_view provider);  // "API key is required for {}"
  static AgentError missing_user_message();                      // "No user message was provided"
  static AgentError invalid_provider(std::string_view detail);   // "Invalid provider configuration: {}"
  static AgentError provider(std::string_view detail);           // "Provider request failed: {}"
  static AgentError cancelled();                                 // "Generation was cancelled"
  static AgentError consumer_closed();                           // "The event consumer was closed"

  Kind kind() const { return kind_; }
  // The text the kind carries (empty for kinds without one).
  const std::string& detail() const { return detail_; }
  // The kind's name, followed for kinds with a text by that text quoted and escaped in
  // parentheses: Cancelled, Provider("refused \"x\""). For log lines and test failures.
  std::string debug_string() const;

 private:
  AgentError(Kind kind, std::string detail, std::string message)
      : Error(std::move(message)), kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace lumadrift::agent
