#include "agent-core/src/providers/agent_error.h"

#include <gtest/gtest.h>

namespace lumadrift::agent {
namespace {

// What the user and the logs see for each kind, and the debug form log lines and test failures use.
TEST(AgentErrorTest, DisplayAndDebugTexts) {
  struct Case {
    AgentError error;
    AgentError::Kind kind;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {AgentError::missing_api_key("anthropic"), AgentError::Kind::MissingApiKey, "API key is required for anthropic",
       R"(MissingApiKey("anthropic"))"},
      {AgentError::missing_user_message(), AgentError::Kind::MissingUserMessage, "No user message was provided",
       "MissingUserMessage"},
      {AgentError::invalid_provider(""), AgentError::Kind::InvalidProvider,
       "Invalid provider configuration: ", R"(InvalidProvider(""))"},
      {AgentError::provider(""), AgentError::Kind::Provider, "Provider request failed: ", R"(Provider(""))"},
      {AgentError::provider("said \"no\"\n"), AgentError::Kind::Provider, "Provider request failed: said \"no\"\n",
       R"(Provider("said \"no\"\n"))"},
      {AgentError::cancelled(), AgentError::Kind::Cancelled, "Generation was cancelled", "Cancelled"},
      {AgentError::consumer_closed(), AgentError::Kind::ConsumerClosed, "The event consumer was closed",
       "ConsumerClosed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.debug;
    EXPECT_EQ(c.error.message(), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
    // Held as the program's one error type, it shows the same text and no causes.
    const Error& general = c.error;
    EXPECT_EQ(general.chain(), c.display);
    EXPECT_EQ(general.messages().size(), 1u);
  }
}

}  // namespace
}  // namespace lumadrift::agent
