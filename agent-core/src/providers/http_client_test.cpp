/*
 * Sends requests through the shared client and the Anthropic model to a fake provider, then
 * inspects what it received. The remaining checks cover the configured timeouts and the conversion
 * of failures into provider errors.
 */
#include "agent-core/src/providers/http_client.h"

#include <gtest/gtest.h>

#include "agent-core/src/providers/anthropic_completion_model.h"
#include "platform/llm/testing/fake_provider.h"

namespace lumadrift::agent {
namespace {

using llm::testing::FakeProvider;
using llm::testing::FakeReply;

TEST(CreateHttpClient, EveryRequestIdentifiesTheProgram) {
  FakeProvider fake;
  fake.reply(FakeReply::json(200, {{"ok", true}}));
  http::Client client = create_http_client();
  // A GET and a JSON POST are both made, since the headers must come from the client and not from
  // one kind of request.
  client.get(fake.url("/models"));
  client.post_json(fake.url("/chat"), {{"a", 1}});
  for (const auto& request : fake.requests()) {
    SCOPED_TRACE(request.path);
    EXPECT_EQ(request.header("HTTP-Referer"), "https://lumadrift.app");
    EXPECT_EQ(request.header("X-Title"), "LumaDrift");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "LumaDrift/0.1");
  }
  // The limits are read back from the options, as waiting for a real one would take up to 300
  // seconds.
  EXPECT_EQ(client.options().connect_timeout, std::chrono::seconds(10));
  EXPECT_EQ(client.options().idle_timeout, std::chrono::seconds(300));
}

TEST(ProviderError, WrapsTheTransportTextAlone) {
  AgentError error = provider_error(Error("connection refused"));
  EXPECT_EQ(error.kind(), AgentError::Kind::Provider);
  EXPECT_EQ(error.message(), "Provider request failed: connection refused");
}

TEST(AnthropicCompletionModel, PostsToTheMessagesEndpointWithItsHeaders) {
  FakeProvider fake;
  fake.reply(FakeReply::json(200, {{"content", {{{"type", "text"}, {"text", "hi"}}}}, {"stop_reason", "end_turn"}}));
  auto model = create_anthropic_completion_model("ak", fake.url("/v1/messages"), "claude-sonnet-4-6");
  llm::CompletionRequest request;
  request.history.push_back(llm::user_text("x"));
  model->completion(request, {});
  auto sent = fake.last();
  EXPECT_EQ(sent.path, "/v1/messages");
  EXPECT_EQ(sent.header("x-api-key"), "ak");
  // This header is set by create_http_client, so it shows that the model sends through that
  // client.
  EXPECT_EQ(sent.header("X-Title"), "LumaDrift");

  try {
    // A line break cannot stand in a header value, and the error must come from construction,
    // before any completion is asked for.
    create_anthropic_completion_model("bad\nkey", std::nullopt, "m");
    ADD_FAILURE();
  } catch (const AgentError& e) {
    EXPECT_EQ(e.kind(), AgentError::Kind::Provider);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(e.message().rfind("Provider request failed: ", 0), 0u);
  }
}

}  // namespace
}  // namespace lumadrift::agent
