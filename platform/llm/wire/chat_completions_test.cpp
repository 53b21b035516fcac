/*
 * Exercises the chat completions model from both ends: some tests call endpoint() and build_body()
 * directly, the others let it talk to a FakeProvider. In the provider tests a reply is queued
 * first, then the model is called, and only afterwards is the received request read back with
 * last(). Streams are drained into one vector and picked apart by item type, so both the order and
 * the number of items can be checked. Vendor differences are covered by tables of cases and by one
 * shared conversation rendered for several vendors.
 */
#include "platform/llm/wire/chat_completions.h"

#include <thread>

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
using llm::testing::sse_raw;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The default base path already ends in /v1, so a Generic model posts to /v1/chat/completions. The
// options are filled by position: client, base URL, key, model, vendor.
ChatCompletionsModel model_for(const FakeProvider& fake, ChatVendor vendor = ChatVendor::Generic,
                               std::string base_path = "/v1") {
  return ChatCompletionsModel({http::Client{}, fake.url(base_path), "sk-test", "m1", vendor});
}

// Several tests rely on this exact shape: the preamble becomes messages[0], "hi" becomes
// messages[1], and the single tool is what makes a "tools" key possible in the body.
CompletionRequest simple_request() {
  CompletionRequest request;
  request.preamble = "Be brief.";
  request.history.push_back(user_text("hi"));
  request.tools.push_back({"echo", "Echo", {{"type", "object"}}});
  return request;
}

// Wraps a delta as the only choice of a streamed chunk. A null finish reason means the answer goes
// on; a call such as chunk({{"content", "ok"}}, "stop") marks the last piece.
Json chunk(Json delta, Json finish = nullptr) {
  return {{"id", "chatcmpl-1"}, {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}};
}

// One stream carries everything a turn can hold. The tool call comes in two fragments with index
// 0: the first has the id, the name and {"a", the second only :1}, so the arguments are valid JSON
// only once joined. Usage follows in a chunk of its own with no choices, after the finish reason
// was sent.
TEST(ChatCompletions, StreamsTextReasoningAndToolCallsWithUsage) {
  FakeProvider fake;
  fake.reply(
      {200,
       "text/event-stream",
       {sse(chunk({{"reasoning_content", "plan"}})), sse(chunk({{"content", "Hel"}})), sse(chunk({{"content", "lo"}})),
        sse(chunk({{"tool_calls",
                    {{{"index", 0}, {"id", "call_1"}, {"function", {{"name", "echo"}, {"arguments", "{\"a\""}}}}}}})),
        sse(chunk({{"tool_calls", {{{"index", 0}, {"function", {{"arguments", ":1}"}}}}}}}, "tool_calls")),
        sse({{"id", "chatcmpl-1"},
             {"choices", Json::array()},
             {"usage",
              {{"prompt_tokens", 10}, {"completion_tokens", 5}, {"prompt_tokens_details", {{"cached_tokens", 4}}}}}}),
        sse_raw("[DONE]")},
       false,
       false,
       {}});
  // The vendor matters here: the body must ask for streamed usage, which a Generic model with
  // default options does not do.
  auto model = model_for(fake, ChatVendor::DeepSeek);
  auto items = drain(model.stream(simple_request(), {}));

  auto texts = only<TextDelta>(items);
  // Each content chunk gives its own delta; "Hel" and "lo" are not merged on the way.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text + texts[1].text, "Hello");
  EXPECT_EQ(only<ReasoningDelta>(items).at(0).delta, "plan");
  auto calls = only<ToolCallItem>(items);
  // The two fragments must give one finished call, not one for each chunk.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].call.id, "call_1");
  EXPECT_EQ(calls[0].call.arguments, Json({{"a", 1}}));
  auto final = only<FinalItem>(items);
  ASSERT_EQ(final.size(), 1u);
  // The finish reason and the usage come from different chunks, so the final item has to wait for
  // both.
  EXPECT_EQ(final[0].response.finish_reason, "tool_calls");
  // The provider sent no total, so 15 is the sum of 10 prompt and 5 completion tokens.
  EXPECT_EQ(final[0].response.usage.total_tokens, 15u);
  EXPECT_EQ(final[0].response.usage.cached_input_tokens, 4u);

  // Read after the drain, when the provider has certainly received the request.
  auto request = fake.last();
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
  Json body = request.json();
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["stream_options"]["include_usage"], true);
  EXPECT_EQ(body["messages"][0], Json({{"role", "system"}, {"content", "Be brief."}}));
  EXPECT_EQ(body["messages"][1]["content"], "hi");  // DeepSeek sends all-text content as one text
  EXPECT_EQ(body["tools"][0]["function"]["name"], "echo");
}

// Every vendor: where it posts, whether it sends tools and asks for streamed usage.
TEST(ChatCompletions, VendorAddressesToolsAndUsageRequests) {
  struct Case {
    ChatVendor vendor;
    const char* path;
    bool tools;
    bool usage;
  };
  const Case cases[] = {
      {ChatVendor::Generic, "/v1/chat/completions", true, false},
      {ChatVendor::Hyperbolic, "/v1/v1/chat/completions", false, true},
      {ChatVendor::Perplexity, "/v1/chat/completions", false, false},
      {ChatVendor::Groq, "/v1/chat/completions", true, true},
      {ChatVendor::Mira, "/v1/v1/chat/completions", false, false},
      {ChatVendor::DeepSeek, "/v1/chat/completions", true, true},
      {ChatVendor::Moonshot, "/v1/chat/completions", true, true},
      {ChatVendor::OpenRouter, "/v1/chat/completions", true, false},
      {ChatVendor::Mistral, "/v1/v1/chat/completions", true, false},
      {ChatVendor::Together, "/v1/v1/chat/completions", true, true},
  };
  for (const auto& c : cases) {
    // The base URL ends in a slash on purpose: joining must not leave a double slash in the path.
    ChatCompletionsModel model({http::Client{}, "http://h/v1/", "k", "m", c.vendor});
    SCOPED_TRACE(c.path);
    EXPECT_EQ(model.endpoint(), std::string("http://h") + c.path);
    Json body = model.build_body(simple_request(), true);
    // The request always has a tool, so a missing "tools" key means that the vendor's rules
    // removed it.
    EXPECT_EQ(body.contains("tools"), c.tools);
    EXPECT_EQ(body.contains("stream_options"), c.usage);
  }
  // For Azure the model name is the deployment and moves into the path. The slash that ends the
  // base URL and the one that starts the model name must both collapse.
  ChatCompletionsModel azure({http::Client{}, "https://x.example/", "k", "/gpt-4o", ChatVendor::Azure});
  EXPECT_EQ(azure.endpoint(), "https://x.example/openai/deployments/gpt-4o/chat/completions?api-version=2024-10-21");
}

TEST(ChatCompletions, StreamOptionsFromAdditionalParametersAreRespected) {
  // The last option turns on the usage request for Generic, which sends no stream_options without
  // it, as the vendor table shows.
  ChatCompletionsModel model({http::Client{}, "http://h", "k", "m", ChatVendor::Generic, "", true});
  auto with_params = [&](Json params) {
    CompletionRequest request = simple_request();
    request.additional_params = params;
    return model.build_body(request, true);
  };
  // An explicit choice by the caller wins over the option.
  EXPECT_EQ(with_params({{"stream_options", {{"include_usage", false}}}})["stream_options"]["include_usage"], false);
  // An object that says nothing about include_usage keeps its own keys and gains that one.
  EXPECT_EQ(with_params({{"stream_options", {{"other", 1}}}})["stream_options"],
            Json({{"other", 1}, {"include_usage", true}}));
  // A value that is not an object cannot be extended and passes through unchanged.
  EXPECT_EQ(with_params({{"stream_options", "x"}})["stream_options"], "x");
  // Unlike stream_options, "stream" follows the argument of build_body and cannot be changed
  // through parameters, since the reply is read according to that argument.
  EXPECT_EQ(with_params({{"stream", false}})["stream"], true);
}

// A conversation with a tool round, as each vendor's rewrite leaves it.
TEST(ChatCompletions, VendorBodyRewrites) {
  CompletionRequest request;
  // The empty text in the middle must vanish: it may leave neither an empty part nor a blank line
  // between "a" and "b".
  request.history.push_back(UserMessage{{Text{"a"}, Text{""}, Text{"b"}}});
  // This turn has reasoning and a call but no text, which is where vendors differ about the
  // "content" key.
  request.history.push_back(
      AssistantMessage{std::nullopt,
                       {Reasoning{std::nullopt, {{ReasoningPart::Kind::Text, "why", std::nullopt}}},
                        ToolCall{"c1", std::nullopt, "echo", {{"x", 1}}, std::nullopt}}});
  // A single user message mixes a tool result with text, and has to be split into a "tool" message
  // followed by a "user" message.
  request.history.push_back(UserMessage{{ToolResult{"c1", std::nullopt, "echo", {Text{"out"}}}, Text{"more"}}});
  request.history.push_back(user_text("again"));
  request.tools.push_back({"echo", "Echo", Json::object()});

  // Works on a copy, so parameters given for one vendor do not leak into the next.
  auto body_for = [&](ChatVendor vendor, std::optional<Json> params = std::nullopt) {
    CompletionRequest r = request;
    r.additional_params = std::move(params);
    return ChatCompletionsModel({http::Client{}, "http://h", "k", "m", vendor}).build_body(r, false);
  };

  Json generic = body_for(ChatVendor::Generic)["messages"];
  // Four history entries become five messages, because the third is split: user, assistant, tool,
  // user "more", user "again".
  ASSERT_EQ(generic.size(), 5u);
  EXPECT_EQ(generic[0]["content"], Json::parse(R"([{"type":"text","text":"a"},{"type":"text","text":"b"}])"));
  EXPECT_EQ(generic[1]["reasoning_content"], "why");
  EXPECT_FALSE(generic[1].contains("content"));
  // Arguments travel as a string of JSON text, not as a nested object.
  EXPECT_EQ(generic[1]["tool_calls"][0]["function"]["arguments"], "{\"x\":1}");
  EXPECT_EQ(generic[2], Json({{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "out"}}));
  EXPECT_EQ(generic[3]["role"], "user");

  // Perplexity: no tool traffic, all-text content flattened, consecutive user turns merged.
  Json perplexity = body_for(ChatVendor::Perplexity)["messages"];
  // Without the call and its result only user turns are left, and these collapse into one: "a\nb",
  // "more" and "again" joined by newlines.
  ASSERT_EQ(perplexity.size(), 1u);
  EXPECT_EQ(perplexity[0]["content"], "a\nb\nmore\nagain");

  // Mira: also drops the additional parameters.
  Json mira = body_for(ChatVendor::Mira, Json{{"top_k", 3}});
  EXPECT_FALSE(mira.contains("top_k"));
  // Three messages remain of Generic's five, so consecutive user turns are not merged as they are
  // for Perplexity.
  EXPECT_EQ(mira["messages"].size(), 3u);

  Json openrouter = body_for(ChatVendor::OpenRouter)["messages"];
  // Same reasoning text under another key; the old key must not be sent beside it.
  EXPECT_EQ(openrouter[1]["reasoning"], "why");
  EXPECT_FALSE(openrouter[1].contains("reasoning_content"));

  Json mistral = body_for(ChatVendor::Mistral, Json{{"tool_choice", "required"}});
  // "required" is translated to "any" for this vendor.
  EXPECT_EQ(mistral["tool_choice"], "any");
  // A turn with only calls still gets an empty "content" here, where Generic leaves the key out.
  EXPECT_EQ(mistral["messages"][1]["content"], "");
  EXPECT_EQ(mistral["messages"][1]["prefix"], false);
  EXPECT_FALSE(mistral["messages"][1].contains("reasoning_content"));

  Json moonshot = body_for(ChatVendor::Moonshot, Json{{"tool_choice", "required"}});
  // "required" is softened to "auto", and a closing message asks for a tool instead.
  EXPECT_EQ(moonshot["tool_choice"], "auto");
  EXPECT_EQ(moonshot["messages"].back()["content"], "Please select a tool to handle the current issue.");
  try {
    // An object names one particular tool, which has no softer equivalent, so building the body
    // fails.
    body_for(ChatVendor::Moonshot, Json{{"tool_choice", {{"type", "function"}}}});
    ADD_FAILURE() << "forcing a tool must fail";
  } catch (const CompletionError& e) {
    EXPECT_EQ(e.message(), "RequestError: Moonshot does not support forcing a specific tool");
  }

  Json groq = body_for(ChatVendor::Groq, Json{{"tools", {"web_search"}}});
  // "tools" given as a parameter lists built-in tools by name. It moves to compound_custom and
  // must not replace the function tool from the request, which is why the count below stays 1.
  EXPECT_EQ(groq["compound_custom"]["enabled_tools"], Json({"web_search"}));
  EXPECT_EQ(groq["tools"].size(), 1u);
  // The parameter must be a list; a plain string is refused.
  EXPECT_THROW(body_for(ChatVendor::Groq, Json{{"tools", "x"}}), CompletionError);

  Json deepseek = body_for(ChatVendor::DeepSeek)["messages"];
  EXPECT_EQ(deepseek[0]["content"], "a\nb");
  EXPECT_EQ(deepseek[1]["content"], "");
}

TEST(ChatCompletions, RefusesImagesInsideToolResults) {
  CompletionRequest request;
  request.history.push_back(UserMessage{{ToolResult{"c1", std::nullopt, "read", {Image{}}}}});
  ChatCompletionsModel plain({http::Client{}, "http://h", "k", "m", ChatVendor::Generic});
  // No provider is needed, because the error comes from building the body. stream() reports it as
  // the one item of the stream, while completion() below throws it.
  auto items = drain(plain.stream(request, {}));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(
      std::get<ErrorItem>(items[0]).message,
      "RequestError: OpenAI Chat Completions does not support images in tool results. Tool results must be text.");
  EXPECT_EQ(std::get<ErrorItem>(items[0]).kind, ErrorKind::Request);
  ChatCompletionsModel openrouter({http::Client{}, "http://h", "k", "m", ChatVendor::OpenRouter});
  EXPECT_THROW(openrouter.completion(request, {}), CompletionError);
}

// Failures of a stream arrive as items; the stream then ends.
TEST(ChatCompletions, StreamFailuresArriveAsItems) {
  // texts holds the deltas expected besides the error; the message must begin with error_start and
  // contain error_part somewhere.
  struct Case {
    const char* name;
    FakeReply reply;
    std::vector<std::string> texts;
    const char* error_start;
    const char* error_part;
  };
  // The cases fail at different stages: at the status, in the middle of the body, through an error
  // sent as an event, and at the content type. Text that arrived before a dropped connection is
  // still delivered, as "partial" shows.
  std::vector<Case> cases = {
      {"failing status",
       FakeReply::json(429, {{"error", {{"message", "slow down"}}}}),
       {},
       "HttpError: Invalid status code 429 Too Many Requests with message: ",
       "slow down"},
      {"dropped mid-stream",
       {200, "text/event-stream", {sse(chunk({{"content", "partial"}}))}, true, false, {}},
       {"partial"},
       "ProviderError: ",
       "error reading a body"},
      {"error event",
       {200, "text/event-stream", {sse({{"error", {{"message", "overloaded"}}}})}, false, false, {}},
       {},
       "ProviderResponseError: ",
       "overloaded"},
      {"wrong content type",
       {200, "text/html", {"<html>"}, false, false, {}},
       {},
       "ProviderError: Invalid content type was returned: ",
       "text/html"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProvider fake;
    fake.reply(c.reply);
    auto items = drain(model_for(fake).stream(simple_request(), {}));
    std::vector<std::string> texts;
    for (const auto& t : only<TextDelta>(items)) texts.push_back(t.text);
    EXPECT_EQ(texts, c.texts);
    auto errors = only<ErrorItem>(items);
    // One failure gives exactly one error item, however much was read before it.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0].message, StartsWith(c.error_start));
    EXPECT_THAT(errors[0].message, HasSubstr(c.error_part));
    // The item names its kind, and the kind is the one its text begins with.
    ASSERT_TRUE(errors[0].kind.has_value());
    EXPECT_THAT(errors[0].message, StartsWith(std::string(error_prefix(*errors[0].kind))));
    // Only the error event may be followed by a final item; the other failures must not look like
    // a finished answer.
    EXPECT_TRUE(only<FinalItem>(items).empty() || std::string(c.name) == "error event");
  }
}

TEST(ChatCompletions, AMalformedEventIsReportedAndTheStreamGoesOn) {
  FakeProvider fake;
  fake.reply({200,
              "text/event-stream",
              {sse_raw("{not json"), sse(chunk({{"content", "ok"}}, "stop")), sse_raw("[DONE]")},
              false,
              false,
              {}});
  auto items = drain(model_for(fake).stream(simple_request(), {}));
  // A lower bound suffices: the error, the text and the final item must be there.
  ASSERT_GE(items.size(), 3u);
  // The error keeps its place in the stream, ahead of the text sent after the malformed event.
  EXPECT_THAT(std::get<ErrorItem>(items[0]).message, StartsWith("JsonError: "));
  EXPECT_EQ(std::get<ErrorItem>(items[0]).kind, ErrorKind::Json);
  EXPECT_EQ(std::get<TextDelta>(items[1]).text, "ok");
  EXPECT_EQ(only<FinalItem>(items).at(0).response.finish_reason, "stop");
}

TEST(ChatCompletions, CancellationEndsAStalledStreamAtOnce) {
  FakeProvider fake;
  // The second flag keeps the connection open and silent after the first chunk, so the next read
  // has nothing to return until it is cancelled.
  fake.reply({200, "text/event-stream", {sse(chunk({{"content", "a"}}))}, false, true, {}});
  runtime::CancellationToken cancel;
  // The model is a temporary that is gone after this statement, so the stream has to work without
  // it.
  CompletionStream stream = model_for(fake).stream(simple_request(), cancel);
  auto first = stream.next();
  ASSERT_TRUE(first && std::holds_alternative<TextDelta>(*first));
  // Cancelling comes from another thread because next() blocks this one. Either order is fine: a
  // token cancelled before next() must end the stream just the same.
  std::thread stopper([&] { cancel.cancel(); });
  // Cancellation is a plain end, not an ErrorItem.
  EXPECT_FALSE(stream.next().has_value());
  // The thread refers to the local token, and destroying a thread that was not joined would
  // terminate the program.
  stopper.join();
  fake.stop();
}

TEST(ChatCompletions, OneShotAnswersAndErrors) {
  FakeProvider fake;
  fake.reply(FakeReply::json(
      200, {{"choices",
             {{{"message",
                {{"role", "assistant"},
                 {"content", "Hi"},
                 {"tool_calls", {{{"id", "c9"}, {"function", {{"name", "echo"}, {"arguments", "not json"}}}}}}}},
               {"finish_reason", "length"}}}},
            {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 2}}}}));
  CompletionResponse response = model_for(fake).completion(simple_request(), {});
  ASSERT_EQ(response.content.size(), 2u);
  EXPECT_EQ(std::get<Text>(response.content[0]).text, "Hi");
  // Arguments that do not parse are kept as a JSON string rather than failing the whole answer.
  EXPECT_EQ(std::get<ToolCall>(response.content[1]).arguments, Json("not json"));
  EXPECT_EQ(response.finish_reason, "length");
  EXPECT_EQ(response.usage.total_tokens, 5u);
  // A one-shot body leaves "stream" out altogether instead of sending false.
  EXPECT_FALSE(fake.last().json().contains("stream"));

  struct Case {
    ChatVendor vendor;
    FakeReply reply;
    const char* expected;
  };
  FakeReply with_id = FakeReply::json(400, {{"message", "bad"}});
  // Both id headers are set to show which one each vendor reads: Mistral takes its own correlation
  // id, Groq takes x-request-id, and Moonshot reports a plain HTTP error without an id.
  with_id.headers = {{"mistral-correlation-id", "corr-7"}, {"x-request-id", "req-8"}};
  // The Generic cases all have status 200: success is decided by the body as well, so no choices,
  // an "error" member and broken JSON each raise their own kind of error.
  const Case cases[] = {
      {ChatVendor::Moonshot, with_id,
       "HttpError: Invalid status code 400 Bad Request with message: {\"message\":\"bad\"}"},
      {ChatVendor::Mistral, with_id,
       "ProviderResponseError: status 400 Bad Request: {\"message\":\"bad\"} (request id: corr-7)"},
      {ChatVendor::Groq, with_id,
       "ProviderResponseError: status 400 Bad Request: {\"message\":\"bad\"} (request id: req-8)"},
      {ChatVendor::Generic, FakeReply::json(200, {{"choices", Json::array()}}),
       "ResponseError: Response contained no choices"},
      {ChatVendor::Generic, FakeReply::json(200, {{"error", {{"message", "quota"}}}}),
       "ProviderResponseError: status 200 OK: {\"error\":{\"message\":\"quota\"}}"},
      {ChatVendor::Generic, {200, "application/json", {"{oops"}, false, false, {}}, "JsonError: "},
  };
  for (const auto& c : cases) {
    FakeProvider f;
    f.reply(c.reply);
    try {
      model_for(f, c.vendor).completion(simple_request(), {});
      ADD_FAILURE() << "expected " << c.expected;
    } catch (const CompletionError& e) {
      // Comparing only the start leaves room for the parser's own wording after "JsonError: ".
      EXPECT_THAT(e.message(), StartsWith(c.expected));
    }
  }
}

TEST(ChatCompletions, OpenRouterStreamsImagesAndReasoningDetails) {
  FakeProvider fake;
  fake.reply(
      {200,
       "text/event-stream",
       {sse(chunk({{"reasoning", "hm"},
                   {"reasoning_details", {{{"type", "reasoning.text"}, {"text", "hm"}, {"signature", "sig"}}}}})),
        sse(chunk({{"images", {{{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,AAAA"}}}}}}},
                  "stop")),
        sse_raw("[DONE]")},
       false,
       false,
       {}});
  auto items = drain(model_for(fake, ChatVendor::OpenRouter).stream(simple_request(), {}));
  auto images = only<ImageItem>(items);
  ASSERT_EQ(images.size(), 1u);
  // The data URL is taken apart: the payload goes into data and the type before it into
  // media_type.
  EXPECT_EQ(images[0].image.data, "AAAA");
  EXPECT_EQ(images[0].image.media_type, ImageMediaType::Png);
  auto blocks = only<ReasoningItem>(items);
  ASSERT_EQ(blocks.size(), 1u);
  // The signature is found only in reasoning_details, so it has to reach the finished block from
  // there.
  EXPECT_EQ(blocks[0].reasoning.content.at(0).signature, "sig");
  // Deltas and the finished block share an id, which lets a consumer replace the pieces with the
  // whole.
  EXPECT_EQ(blocks[0].reasoning.id, only<ReasoningDelta>(items).at(0).id);
}

}  // namespace
}  // namespace lumadrift::llm::wire
