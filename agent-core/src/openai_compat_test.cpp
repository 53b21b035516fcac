/*
 * Checks the OpenAI-compatible chat adapter at two levels: usage records converted straight from
 * and to JSON, and a whole streamed completion against a scripted FakeProvider. The streaming test
 * queues the reply first, drains the model's stream, then reads back the request the provider
 * recorded, so one exchange covers both directions of the wire format. The last test covers
 * building a client from an unusable key.
 */
#include "agent-core/src/openai_compat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/llm/testing/fake_provider.h"

namespace lumadrift::agent::openai_compat {
namespace {

using llm::testing::FakeProvider;
using llm::testing::sse;
using Json = nlohmann::json;

TEST(CompatStreamingUsage, ReadsObjectAndArrayForms) {
  // No total_tokens is sent, so usage() has to derive it: 10 + 5 = 15.
  EXPECT_EQ(CompatStreamingUsage::from_json(Json{{"prompt_tokens", 10}, {"completion_tokens", 5}}).usage().total_tokens, 15u);
  auto with_details = CompatStreamingUsage::from_json(
      Json{{"prompt_tokens", 1}, {"prompt_tokens_details", {{"cached_tokens", 7}, {"cache_write_tokens", 3}}},
           {"completion_tokens_details", {{"x", 1}}}});
  EXPECT_EQ(with_details.usage().cached_input_tokens, 7u);
  // The array form is positional: prompt, completion, total, details. A short array leaves the
  // total at 0 and the details unset; in the longer one below, the details are an array too, with
  // cached_tokens first.
  EXPECT_EQ(CompatStreamingUsage::from_json(Json::array({3, 4})), (CompatStreamingUsage{3, 4, 0, std::nullopt}));
  EXPECT_EQ(CompatStreamingUsage::from_json(Json::array({3, 4, 9, {2}})).prompt_tokens_details->cached_tokens, 2u);
  try {
    CompatStreamingUsage::from_json(Json("x"));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_THAT(e.message(), ::testing::HasSubstr("struct CompatStreamingUsage"));
  }
  EXPECT_EQ(CompatStreamingUsage{}.to_json()["prompt_tokens_details"], nullptr);
  EXPECT_EQ((CompatStreamingUsage{1, 2, 3, CompatPromptTokensDetails{4}}).to_json()["prompt_tokens_details"],
            Json({{"cached_tokens", 4}}));
}

TEST(OpenAiCompatModel, StreamsWithUsageAndMovesToolResultImages) {
  FakeProvider fake;
  // Usage arrives in a chunk of its own with empty choices, after the one that carries the finish
  // reason, so reading must go on past "stop". Its total_tokens is 0, yet 15 is expected below,
  // again from 10 + 5.
  fake.reply({200,
              "text/event-stream",
              {sse({{"id", "x"}, {"choices", {{{"delta", {{"content", "ok"}}}, {"finish_reason", "stop"}}}}}),
               sse({{"id", "x"}, {"choices", Json::array()},
                    {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 0},
                               {"prompt_tokens_details", {{"cached_tokens", 7}}}}}}),
               "data: [DONE]\n\n"},
              false, false, {}});
  CompletionModel model(client(fake.url("/v1/"), "key", http::Client{}), "local-model");
  llm::CompletionRequest request;
  // The caller's own parameters clash with streaming on purpose: "stream" must be overridden to
  // true, while "stream_options" must be merged, keeping "other" beside include_usage.
  request.additional_params = Json{{"stream_options", {{"other", 1}}}, {"stream", false}};
  llm::UserMessage results;
  results.content.emplace_back(
      llm::ToolResult{"c1", std::nullopt, "shot", {llm::Image{llm::SourceKind::Base64, "AAAA", llm::ImageMediaType::Png}}});
  request.history.emplace_back(std::move(results));

  auto stream = model.stream(request, {});
  std::optional<llm::Usage> usage;
  while (auto item = stream.next()) {
    if (auto* final = std::get_if<llm::FinalItem>(&*item)) usage = final->response.usage;
    if (auto* error = std::get_if<llm::ErrorItem>(&*item)) ADD_FAILURE() << error->message;
  }
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->total_tokens, 15u);
  EXPECT_EQ(usage->cached_input_tokens, 7u);

  auto sent = fake.last();
  EXPECT_EQ(sent.path, "/v1/chat/completions");
  Json body = sent.json();
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["stream_options"], Json({{"other", 1}, {"include_usage", true}}));
  // One history message turns into two: the tool message keeps a text placeholder, and the image
  // follows in a second message as a data URL.
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0], Json({{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "[image attached below]"}}));
  EXPECT_EQ(body["messages"][1]["content"][1]["image_url"]["url"], "data:image/png;base64,AAAA");
  EXPECT_EQ(model.provider_name(), "openai-compat");
}

TEST(OpenAiCompatModel, AKeyThatCannotTravelInAHeaderIsRefused) {
  try {
    // The control character \x01 is not allowed in an HTTP header value. The error has to come
    // from building the client, as no request is made here.
    client("http://h", "bad\x01key", http::Client{});
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_THAT(e.message(), ::testing::StartsWith("ProviderError: "));
  }
}

}  // namespace
}  // namespace lumadrift::agent::openai_compat
