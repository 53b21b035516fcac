/*
 * Checks the usage record's JSON forms directly, then runs the model against a fake server that
 * answers with prepared replies. The model tests look at three sides of a request: the items read
 * from the stream, the body the server received, and the text written to the log. Two helpers
 * supply a plain request and collect a stream's errors and usage.
 */
#include "agent-core/src/providers/openai_compat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/llm/testing/fake_provider.h"
#include "platform/log/test_log.h"

namespace lumadrift::agent::openai_compat {
namespace {

using llm::testing::FakeProvider;
using llm::testing::sse;
using llm::testing::sse_raw;
using Json = nlohmann::json;

// Covers the lenient side, with missing and unknown members and short arrays, and the one strict
// rule, that other JSON types are refused.
TEST(CompatStreamingUsage, ReadsObjectAndArrayForms) {
  // No total is given, so usage() adds 10 and 5.
  EXPECT_EQ(CompatStreamingUsage::from_json(Json{{"prompt_tokens", 10}, {"completion_tokens", 5}}).usage().total_tokens,
            15u);
  // Unknown members appear on both levels, and neither may disturb the cached count of 7.
  auto with_details =
      CompatStreamingUsage::from_json(Json{{"prompt_tokens", 1},
                                           {"prompt_tokens_details", {{"cached_tokens", 7}, {"cache_write_tokens", 3}}},
                                           {"completion_tokens_details", {{"x", 1}}}});
  EXPECT_EQ(with_details.usage().cached_input_tokens, 7u);
  // The total stays 0 in the record itself; the fallback to a sum belongs to usage().
  EXPECT_EQ(CompatStreamingUsage::from_json(Json::array({3, 4})), (CompatStreamingUsage{3, 4, 0, std::nullopt}));
  // The nested {2} becomes the array [2], so the details are read in array form as well.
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

// Follows one streamed request both ways: the usage that comes back and the body that went out.
TEST(OpenAiCompatModel, StreamsWithUsageAndMovesToolResultImages) {
  FakeProvider fake;
  // The usage arrives in a chunk of its own with no choices, after the text has finished. Its
  // total of 0 forces the fallback, hence the 15 expected below.
  fake.reply({200,
              "text/event-stream",
              {sse({{"id", "x"}, {"choices", {{{"delta", {{"content", "ok"}}}, {"finish_reason", "stop"}}}}}),
               sse({{"id", "x"},
                    {"choices", Json::array()},
                    {"usage",
                     {{"prompt_tokens", 10},
                      {"completion_tokens", 5},
                      {"total_tokens", 0},
                      {"prompt_tokens_details", {{"cached_tokens", 7}}}}}}),
               "data: [DONE]\n\n"},
              false,
              false,
              {}});
  // The address ends in a slash, and the path checked below must not contain a double one.
  CompletionModel model(client(fake.url("/v1/"), "key", http::Client{}), "local-model");
  llm::CompletionRequest request;
  // Sets up a conflict: "stream" must be overridden to true for a streamed call, while the
  // unrelated "other" option must survive next to include_usage.
  request.additional_params = Json{{"stream_options", {{"other", 1}}}, {"stream", false}};
  llm::UserMessage results;
  // The tool result holds an image and no text, so its message would be left empty without a
  // placeholder.
  results.content.emplace_back(llm::ToolResult{
      "c1", std::nullopt, "shot", {llm::Image{llm::SourceKind::Base64, "AAAA", llm::ImageMediaType::Png}}});
  request.history.emplace_back(std::move(results));

  auto stream = model.stream(request, {});
  std::optional<llm::Usage> usage;
  // The stream has to be read to its end, because the usage comes with the final item.
  while (auto item = stream.next()) {
    if (auto* final = std::get_if<llm::FinalItem>(&*item)) usage = final->response.usage;
    if (auto* error = std::get_if<llm::ErrorItem>(&*item)) ADD_FAILURE() << error->message;
  }
  // Stops the test here if no usage came, as the lines below dereference it.
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->total_tokens, 15u);
  EXPECT_EQ(usage->cached_input_tokens, 7u);

  auto sent = fake.last();
  EXPECT_EQ(sent.path, "/v1/chat/completions");
  Json body = sent.json();
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["stream_options"], Json({{"other", 1}, {"include_usage", true}}));
  ASSERT_EQ(body["messages"].size(), 2u);
  // One history entry becomes two messages: the tool message keeps a text in place of the image,
  // and the message after it carries the image.
  EXPECT_EQ(body["messages"][0],
            Json({{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "[image attached below]"}}));
  EXPECT_EQ(body["messages"][1]["content"][1]["image_url"]["url"], "data:image/png;base64,AAAA");
  EXPECT_EQ(model.provider_name(), "openai-compat");
}

// Drains a stream into its error texts and the final usage.
std::pair<std::vector<std::string>, std::optional<llm::Usage>> drain(llm::CompletionStream stream) {
  // Keeps reading after an error item, so every error is collected; a later final item would
  // replace an earlier usage.
  std::vector<std::string> errors;
  std::optional<llm::Usage> usage;
  while (auto item = stream.next()) {
    if (auto* final = std::get_if<llm::FinalItem>(&*item)) usage = final->response.usage;
    if (auto* error = std::get_if<llm::ErrorItem>(&*item)) errors.push_back(error->message);
  }
  return {errors, usage};
}

llm::CompletionRequest hello_request() {
  llm::CompletionRequest request;
  // The line break is there for the trace test, which expects it escaped in the span's fields.
  request.preamble = "Be brief.\nAlways.";
  request.history.emplace_back(llm::UserMessage{{llm::UserContent{llm::Text{"hi"}}}});
  return request;
}

// Sends each usage form through the whole stream path, where a bad record has to surface as an
// error item and not as an exception.
TEST(OpenAiCompatModel, StreamedUsageRecordForms) {
  const std::string text_chunk = sse({{"id", "x"}, {"choices", {{{"delta", {{"content", "ok"}}}}}}});
  struct Case {
    std::string usage_chunk;
    std::optional<uint64_t> total;  // nullopt: the chunk is refused
    std::string error;
  };
  // The chunks are raw text because a Json object cannot hold the same key twice. from_json gets a
  // value that is already parsed, where a repeated key no longer shows, so the duplicate rows test
  // the reading before it. The array [3,4] is accepted and totals 7.
  const Case cases[] = {
      {sse_raw(R"({"id":"x","choices":[],"usage":[3,4]})"), 7, ""},
      {sse_raw(R"({"id":"x","choices":[],"usage":{"prompt_tokens":1,"completion_tokens":2,"prompt_tokens":5}})"),
       std::nullopt, "duplicate field `prompt_tokens`"},
      {sse_raw(
           R"({"id":"x","choices":[],"usage":{"prompt_tokens":1,"prompt_tokens_details":{"cached_tokens":1,"cached_tokens":2}}})"),
       std::nullopt, "duplicate field `cached_tokens`"},
      {sse_raw(R"({"id":"x","choices":[],"usage":"lots"})"), std::nullopt, "struct CompatStreamingUsage"},
  };
  for (const Case& c : cases) {
    // A new server for each case keeps one case's replies from being served to the next.
    FakeProvider fake;
    fake.reply({200, "text/event-stream", {text_chunk, c.usage_chunk, "data: [DONE]\n\n"}, false, false, {}});
    CompletionModel model(client(fake.url("/v1"), "key", http::Client{}), "m");
    auto [errors, usage] = drain(model.stream(hello_request(), {}));
    if (c.total) {
      EXPECT_TRUE(errors.empty()) << c.usage_chunk;
      ASSERT_TRUE(usage) << c.usage_chunk;
      EXPECT_EQ(usage->total_tokens, *c.total);
    } else {
      ASSERT_FALSE(errors.empty()) << c.usage_chunk;
      // Only the first error is checked; whatever follows a refused chunk is left open.
      EXPECT_THAT(errors[0], ::testing::StartsWith("JsonError: ")) << c.usage_chunk;
      EXPECT_THAT(errors[0], ::testing::HasSubstr(c.error)) << c.usage_chunk;
    }
  }
}

// Both request methods must log their body while their span is open, so that the span's fields
// stand in front of it.
TEST(OpenAiCompatModel, TraceLogsEachBodyInsideItsSpan) {
  log::testing::test_log_dir();
  // Bodies are logged at trace level, so nothing would be found below it.
  log::set_log_level("trace");
  FakeProvider fake;
  // Replies are queued in the order of the calls: plain JSON for completion(), then an event
  // stream for stream().
  fake.reply(llm::testing::FakeReply::json(
      200, {{"id", "r"},
            {"choices", {{{"message", {{"role", "assistant"}, {"content", "fine"}}}, {"finish_reason", "stop"}}}}}));
  fake.reply({200,
              "text/event-stream",
              {sse({{"id", "x"}, {"choices", {{{"delta", {{"content", "ok"}}}}}}}), "data: [DONE]\n\n"},
              false,
              false,
              {}});
  CompletionModel model(client(fake.url("/v1"), "key", http::Client{}), "m1");
  EXPECT_NO_THROW(model.completion(hello_request(), {}));
  EXPECT_TRUE(drain(model.stream(hello_request(), {})).first.empty());
  // Puts the level back so that later tests do not run at trace.
  log::set_log_level("info");

  const std::string text = log::testing::test_log_text();
  // In the raw literal \n is a backslash and an n, the escaped form of the preamble's line break.
  const std::string span =
      R"(chat{gen_ai.operation.name=chat gen_ai.provider.name=openai-compat gen_ai.request.model=m1 )"
      R"(gen_ai.system_instructions="Be brief.\nAlways."}: lumadrift::agent::providers::openai_compat: )";
  // nlohmann::json writes object keys in sorted order, which puts "messages" at the start of the
  // body.
  EXPECT_THAT(text, ::testing::HasSubstr(span + R"(OpenAI Chat Completions completion request: {"messages":)")) << text;
  EXPECT_THAT(text, ::testing::HasSubstr(span + "OpenAI Chat Completions streaming completion request: {")) << text;
  EXPECT_THAT(text, ::testing::HasSubstr(R"("stream":true)"));
  // The authorization header must not reach the log even at the most detailed level.
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("Bearer")));
}

// The refusal comes from client() itself, before a model exists or a request is sent.
TEST(OpenAiCompatModel, AKeyThatCannotTravelInAHeaderIsRefused) {
  try {
    // The escape ends at the k, which is no hex digit, so the key holds the single control byte
    // 0x01.
    client("http://h", "bad\x01key", http::Client{});
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_THAT(e.message(), ::testing::StartsWith("ProviderError: "));
  }
}

}  // namespace
}  // namespace lumadrift::agent::openai_compat
