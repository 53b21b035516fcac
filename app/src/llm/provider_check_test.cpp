// The connection check against a loopback peer speaking the chat-completions protocol.
#include "app/src/llm/provider_check.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/llm/testing/fake_provider.h"

namespace lumadrift::app {
namespace {

using llm::testing::FakeProvider;
using llm::testing::FakeReply;
using llm::testing::sse;
using nlohmann::json;

// Wraps one delta as a single server-sent event. A null finish_reason marks the answer as still
// running, so the check has to decide from the delta alone.
std::string chunk(json delta) {
  return sse({{"id", "c"}, {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", nullptr}}}}});
}
// The arguments stop after "{", which leaves the tool call open: the stream carries neither text
// nor reasoning that could end the check.
std::string tool_call_chunk() {
  const json call = {
      {"index", 0}, {"id", "c1"}, {"type", "function"}, {"function", {{"name", "read"}, {"arguments", "{"}}}};
  return chunk({{"tool_calls", json::array({call})}});
}

struct CheckCase {
  const char* name;
  FakeReply reply;
  bool success;
  // Searched for inside the reported text rather than compared with it, so wording added around
  // the provider's message does not break a case.
  std::string error_part;  // a piece of the expected error text (empty on success)
};

// Runs each reply through a complete check and compares the verdict, the error text and the
// request that reached the peer.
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
    // A new peer for each case, so that last() below can only return this case's request.
    FakeProvider fake;
    fake.reply(c.reply);
    // The 1500 ms limit keeps the silent case short. Its expected text still says "(30s)", because
    // the message is fixed and does not follow the limit passed in.
    const auto result = check_provider_api({"custom_openai", "m", "k", fake.url(""), "chat_completions"},
                                           std::chrono::milliseconds(1500));
    EXPECT_EQ(result.success, c.success) << c.name << ": " << result.error.value_or("");
    if (c.success) {
      EXPECT_EQ(result.error, std::nullopt) << c.name;
    } else {
      // ASSERT leaves the test here when there is no error text; the next line dereferences the
      // optional.
      ASSERT_TRUE(result.error) << c.name;
      EXPECT_NE(result.error->find(c.error_part), std::string::npos) << c.name << ": " << *result.error;
    }
    // The greeting must be the last message, with its text in the first content part. A mismatch
    // prints the whole request body.
    EXPECT_EQ(fake.last().json()["messages"].back()["content"][0]["text"], "hi") << fake.last().body;
    // Looked for in the raw body, so the test does not depend on which message or field carries
    // the system prompt.
    EXPECT_NE(fake.last().body.find("You are a helpful assistant."), std::string::npos) << c.name;
  }
}

TEST(ProviderCheck, SettingsThatCannotMakeAnAgentFailTheCall) {
  // Turns a thrown exception into its text. A call that returns normally gives "no error", which
  // then shows up in the failed comparison.
  const auto error_of = [](ProviderCheckRequest request) -> std::string {
    try {
      check_provider_api(request);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  };
  // The type is echoed in the message, so the exact comparison also covers that the setting was
  // passed through.
  EXPECT_EQ(error_of({"no-such-type", "m", "k", std::nullopt, std::nullopt}), "Unknown provider: no-such-type");
  // Same type as in the cases above, but without a base URL: this type has no address to fall back
  // on.
  EXPECT_EQ(error_of({"custom_openai", "m", "k", std::nullopt, std::nullopt}),
            "Base URL is required for custom OpenAI-compatible providers");
}

}  // namespace
}  // namespace lumadrift::app
