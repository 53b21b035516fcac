// The connection check against a loopback peer speaking the chat-completions protocol.
#include "app/src/agent/provider_check.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/llm/testing/fake_provider.h"

namespace lumadrift::app {
namespace {

using llm::testing::FakeProvider;
using llm::testing::FakeReply;
using llm::testing::sse;
using nlohmann::json;

std::string chunk(json delta) {
  return sse({{"id", "c"}, {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", nullptr}}}}});
}
std::string tool_call_chunk() {
  const json call = {
      {"index", 0}, {"id", "c1"}, {"type", "function"}, {"function", {{"name", "read"}, {"arguments", "{"}}}};
  return chunk({{"tool_calls", json::array({call})}});
}

struct CheckCase {
  const char* name;
  FakeReply reply;
  bool success;
  std::string error_part;  // a piece of the expected error text (empty on success)
};

TEST(ProviderCheck, DecidesOnTheFirstTextOrReasoningAndReportsRealFailures) {
  const std::vector<CheckCase> cases = {
      // The first text ends the check while the provider still streams.
      {"text", {200, "text/event-stream", {chunk({{"content", "he"}})}, false, true, {}}, true, ""},
      {"reasoning", {200, "text/event-stream", {chunk({{"reasoning_content", "hm"}})}, false, true, {}}, true, ""},
      {"empty answer",
       {200,
        "text/event-stream",
        {sse({{"id", "c"}, {"choices", json::array()}}), "data: [DONE]\n\n"},
        false,
        false,
        {}},
       true,
       ""},
      // A provider's own error that mentions cancellation is still a failure.
      {"upstream cancel", FakeReply::json(500, {{"error", {{"message", "request was cancelled upstream"}}}}), false,
       "request was cancelled upstream"},
      {"rejected key", FakeReply::json(401, {{"error", {{"message", "invalid api key"}}}}), false, "invalid api key"},
      // A tool call alone decides nothing; silence after it runs into the limit.
      {"tool call then silence",
       {200, "text/event-stream", {tool_call_chunk()}, false, true, {}},
       false,
       "Connection timed out (30s)"},
  };
  for (const auto& c : cases) {
    FakeProvider fake;
    fake.reply(c.reply);
    const auto result = check_provider_api({"custom_openai", "m", "k", fake.url(""), "chat_completions"},
                                           std::chrono::milliseconds(1500));
    EXPECT_EQ(result.success, c.success) << c.name << ": " << result.error.value_or("");
    if (c.success) {
      EXPECT_EQ(result.error, std::nullopt) << c.name;
    } else {
      ASSERT_TRUE(result.error) << c.name;
      EXPECT_NE(result.error->find(c.error_part), std::string::npos) << c.name << ": " << *result.error;
    }
    EXPECT_EQ(fake.last().json()["messages"].back()["content"][0]["text"], "hi") << fake.last().body;
    EXPECT_NE(fake.last().body.find("You are a helpful assistant."), std::string::npos) << c.name;
  }

  // Without a key the placeholder went out: its refusal means the server asks for a key.
  FakeProvider keyless;
  keyless.reply(FakeReply::json(401, {{"error", {{"message", "Incorrect API key provided: no-key"}}}}));
  EXPECT_EQ(check_provider_api({"custom_openai", "m", std::nullopt, keyless.url(""), "chat_completions"},
                               std::chrono::milliseconds(1500))
                .error,
            "The server asks for an API key: add one in the provider's settings.");
}

TEST(ProviderCheck, SettingsThatCannotMakeAnAgentFailTheCall) {
  const auto error_of = [](ProviderCheckRequest request) -> std::string {
    try {
      check_provider_api(request);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(error_of({"no-such-type", "m", "k", std::nullopt, std::nullopt}), "Unknown provider: no-such-type");
  EXPECT_EQ(error_of({"custom_openai", "m", "k", std::nullopt, std::nullopt}),
            "Base URL is required for custom OpenAI-compatible providers");
}

// A server on this machine is checked without a key, and gets the placeholder every keyless local
// server gets; elsewhere the key stays required.
TEST(ProviderCheck, AServerOnThisMachineNeedsNoKey) {
  for (const char* type : {"custom_openai", "custom_anthropic"}) {
    SCOPED_TRACE(type);
    FakeProvider fake;
    if (std::string(type) == "custom_openai") {
      fake.reply({200, "text/event-stream", {chunk({{"content", "he"}})}, false, true, {}});
    } else {
      fake.reply(
          {200,
           "text/event-stream",
           {sse({{"type", "message_start"}, {"message", {{"id", "m1"}, {"usage", {{"input_tokens", 1}}}}}},
                "message_start"),
            sse({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}},
                "content_block_start"),
            sse({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", "he"}}}},
                "content_block_delta")},
           false,
           true,
           {}});
    }
    for (const std::optional<std::string>& key : {std::optional<std::string>(), std::optional<std::string>("")}) {
      const auto result =
          check_provider_api({type, "m", key, fake.url(""), "chat_completions"}, std::chrono::seconds(60));
      EXPECT_TRUE(result.success) << result.error.value_or("");
      const auto sent = fake.last();
      EXPECT_TRUE(sent.header("Authorization") == "Bearer no-key" || sent.header("x-api-key") == "no-key")
          << sent.header("Authorization") << " / " << sent.header("x-api-key");
    }
  }
  try {
    check_provider_api({"custom_openai", "m", std::nullopt, std::string("https://models.example/v1"), std::nullopt});
    ADD_FAILURE() << "a remote server without a key was called";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Custom OpenAI-compatible API key required");
  }
}

}  // namespace
}  // namespace lumadrift::app
