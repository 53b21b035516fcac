#include "platform/llm/wire/anthropic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/llm/errors.h"
#include "platform/llm/testing/fake_provider.h"
#include "platform/llm/testing/stream_items.h"

namespace lumadrift::llm::wire {
namespace {

using llm::testing::drain;
using llm::testing::FakeProvider;
using llm::testing::FakeReply;
using llm::testing::only;
using llm::testing::sse;
using ::testing::HasSubstr;
using ::testing::StartsWith;

AnthropicModel model_for(const FakeProvider& fake, std::string base_path = "/v1/") {
  return AnthropicModel({http::Client{}, fake.url(base_path), "ak-1", "claude-x"});
}

std::string ev(const Json& data) { return sse(data, data["type"].get<std::string>()); }

TEST(AnthropicMessages, StreamsThinkingTextAndToolUse) {
  FakeProvider fake;
  fake.reply(
      {200,
       "text/event-stream",
       {ev({{"type", "message_start"},
            {"message", {{"id", "msg_1"}, {"usage", {{"input_tokens", 12}, {"cache_read_input_tokens", 2}}}}}}),
        ev({{"type", "content_block_start"},
            {"index", 0},
            {"content_block", {{"type", "thinking"}, {"thinking", ""}}}}),
        ev({{"type", "content_block_delta"},
            {"index", 0},
            {"delta", {{"type", "thinking_delta"}, {"thinking", "hmm"}}}}),
        ev({{"type", "content_block_delta"},
            {"index", 0},
            {"delta", {{"type", "signature_delta"}, {"signature", "SIG"}}}}),
        ev({{"type", "content_block_stop"}, {"index", 0}}), "event: ping\ndata: {\"type\":\"ping\"}\n\n",
        ev({{"type", "content_block_start"}, {"index", 1}, {"content_block", {{"type", "text"}, {"text", ""}}}}),
        ev({{"type", "content_block_delta"}, {"index", 1}, {"delta", {{"type", "text_delta"}, {"text", "Hi"}}}}),
        ev({{"type", "content_block_stop"}, {"index", 1}}),
        ev({{"type", "content_block_start"},
            {"index", 2},
            {"content_block", {{"type", "tool_use"}, {"id", "tu_1"}, {"name", "echo"}, {"input", Json::object()}}}}),
        ev({{"type", "content_block_delta"},
            {"index", 2},
            {"delta", {{"type", "input_json_delta"}, {"partial_json", "{\"q\":"}}}}),
        ev({{"type", "content_block_delta"},
            {"index", 2},
            {"delta", {{"type", "input_json_delta"}, {"partial_json", "\"x\"}"}}}}),
        ev({{"type", "content_block_stop"}, {"index", 2}}),
        ev({{"type", "message_delta"}, {"delta", {{"stop_reason", "max_tokens"}}}, {"usage", {{"output_tokens", 7}}}}),
        ev({{"type", "message_stop"}})},
       false,
       false,
       {}});

  CompletionRequest request;
  request.preamble = "sys";
  request.max_tokens = 1000;
  request.additional_params = Json{{"thinking", {{"type", "adaptive"}}}};
  request.tools.push_back({"echo", "Echo", {{"type", "object"}}});
  request.history.push_back(user_text("q1"));
  request.history.push_back(
      AssistantMessage{std::nullopt,
                       {Reasoning{std::nullopt, {{ReasoningPart::Kind::Text, "signed", std::string("S1")}}},
                        Reasoning{std::nullopt, {{ReasoningPart::Kind::Text, "unsigned", std::nullopt}}}, Text{""},
                        ToolCall{"tu_0", std::nullopt, "echo", {{"q", 1}}, std::nullopt}}});
  request.history.push_back(UserMessage{
      {Text{"see"},
       ToolResult{"tu_0", std::nullopt, "", {Text{"r"}, Image{SourceKind::Base64, "AAAA", ImageMediaType::Png}}}}});

  auto items = drain(model_for(fake).stream(request, {}));
  auto reasoning = only<ReasoningItem>(items);
  ASSERT_EQ(reasoning.size(), 1u);
  EXPECT_EQ(reasoning[0].reasoning.content[0].text, "hmm");
  EXPECT_EQ(reasoning[0].reasoning.content[0].signature, "SIG");
  EXPECT_EQ(reasoning[0].reasoning.id, only<ReasoningDelta>(items).at(0).id);
  EXPECT_EQ(only<TextDelta>(items).at(0).text, "Hi");
  auto calls = only<ToolCallItem>(items);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].call.arguments, Json({{"q", "x"}}));
  auto final = only<FinalItem>(items).at(0).response;
  EXPECT_EQ(final.finish_reason, "length");
  EXPECT_EQ(final.usage.input_tokens, 12u);
  EXPECT_EQ(final.usage.output_tokens, 7u);
  EXPECT_EQ(final.usage.cached_input_tokens, 2u);

  auto sent = fake.last();
  EXPECT_EQ(sent.path, "/v1/messages");
  EXPECT_EQ(sent.header("x-api-key"), "ak-1");
  EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
  Json body = sent.json();
  EXPECT_EQ(body["system"], "sys");
  EXPECT_EQ(body["max_tokens"], 1000);
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["thinking"]["type"], "adaptive");
  EXPECT_EQ(body["tools"][0]["input_schema"]["type"], "object");
  // Only signed thinking is replayed; the empty text is dropped; tool results come first.
  const Json& assistant = body["messages"][1]["content"];
  ASSERT_EQ(assistant.size(), 2u);
  EXPECT_EQ(assistant[0], Json({{"type", "thinking"}, {"thinking", "signed"}, {"signature", "S1"}}));
  EXPECT_EQ(assistant[1]["type"], "tool_use");
  const Json& user = body["messages"][2]["content"];
  EXPECT_EQ(user[0]["type"], "tool_result");
  EXPECT_EQ(user[0]["content"][1]["source"]["media_type"], "image/png");
  EXPECT_EQ(user[1]["text"], "see");
}

TEST(AnthropicMessages, BaseAddressSpellingsNameOneEndpoint) {
  for (const char* base : {"https://a.example", "https://a.example/", "https://a.example/v1", "https://a.example/v1/",
                           "https://a.example/v1/messages", "https://a.example/messages//"}) {
    EXPECT_EQ(normalise_anthropic_base(base), "https://a.example") << base;
  }
  EXPECT_EQ(normalise_anthropic_base("https://a.example/proxy/v1"), "https://a.example/proxy");
}

TEST(AnthropicMessages, StreamFailures) {
  struct Case {
    const char* name;
    FakeReply reply;
    const char* start;
    const char* part;
  };
  std::vector<Case> cases = {
      {"overloaded", FakeReply::json(529, {{"type", "error"}}), "HttpError: Invalid status code 529", "error"},
      {"error event",
       {200,
        "text/event-stream",
        {ev({{"type", "error"}, {"error", {{"type", "overloaded_error"}}}})},
        false,
        false,
        {}},
       "ProviderResponseError: ",
       "overloaded_error"},
      {"ended early",
       {200, "text/event-stream", {ev({{"type", "message_start"}, {"message", {{"id", "m"}}}})}, false, false, {}},
       "ProviderError: ",
       "stream ended"},
      {"dropped",
       {200, "text/event-stream", {ev({{"type", "message_start"}, {"message", {{"id", "m"}}}})}, true, false, {}},
       "ProviderError: Http client error: ",
       "error reading a body"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProvider fake;
    fake.reply(c.reply);
    CompletionRequest request;
    request.history.push_back(user_text("x"));
    auto errors = only<ErrorItem>(drain(model_for(fake).stream(request, {})));
    ASSERT_FALSE(errors.empty());
    EXPECT_THAT(errors.back().message, StartsWith(c.start));
    EXPECT_THAT(errors.back().message, HasSubstr(c.part));
  }
}

TEST(AnthropicMessages, OneShot) {
  FakeProvider fake;
  fake.reply(FakeReply::json(200, {{"content", {{{"type", "text"}, {"text", "Yo"}}}},
                                   {"stop_reason", "end_turn"},
                                   {"usage", {{"input_tokens", 1}, {"output_tokens", 2}}}}));
  CompletionRequest request;
  request.history.push_back(user_text("x"));
  auto response = model_for(fake, "").completion(request, {});
  EXPECT_EQ(std::get<Text>(response.content.at(0)).text, "Yo");
  EXPECT_EQ(response.finish_reason, "stop");
  EXPECT_EQ(fake.last().json()["max_tokens"], 4096);

  FakeProvider refusing;
  refusing.reply(FakeReply::json(401, {{"type", "error"}}));
  EXPECT_THROW(model_for(refusing).completion(request, {}), CompletionError);
}

TEST(AnthropicMessages, AKeyThatCannotTravelInAHeaderIsRefused) {
  EXPECT_THROW(AnthropicModel({http::Client{}, "http://h", "bad\nkey", "m"}), CompletionError);
}

}  // namespace
}  // namespace lumadrift::llm::wire
