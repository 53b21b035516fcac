// The Responses, Gemini, Ollama and Cohere clients against loopback peers that speak each protocol
// (and, for malformed answers, every protocol).

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/llm/errors.h"
#include "platform/llm/testing/fake_provider.h"
#include "platform/llm/testing/stream_items.h"
#include "platform/llm/wire/anthropic.h"
#include "platform/llm/wire/chat_completions.h"
#include "platform/llm/wire/cohere.h"
#include "platform/llm/wire/gemini.h"
#include "platform/llm/wire/ollama.h"
#include "platform/llm/wire/responses.h"

namespace lumadrift::llm::wire {
namespace {

using llm::testing::drain;
using llm::testing::FakeProvider;
using llm::testing::FakeReply;
using llm::testing::sse;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// dump() without an indent writes no raw newline, and newlines inside strings come out escaped, so
// the one appended here is the only line end and each value stays one NDJSON record.
std::string line(const Json& value) { return value.dump() + "\n"; }
// The SSE event name is copied from the payload's own `type`, so the two cannot disagree. `type`
// must be a string: get<std::string>() would otherwise throw inside the test itself, which is why
// the malformed Cohere events further down break `index` instead.
std::string cohere_event(const Json& data) { return sse(data, data["type"].get<std::string>()); }

// One row per wire protocol. All the rows encode the same turn in their own format (reasoning
// "plan", the text, one call, 11 input and 7 output tokens), so a single set of expectations can
// be run over the whole table.
struct Protocol {
  const char* name;
  // A factory and not a finished model, because the base URL is known only once the test has its
  // own loopback provider.
  std::function<ModelHandle(const std::string& base)> make;
  // Compared as a prefix of the requested path, so a query string after it does not matter.
  const char* stream_path;
  const char* content_type;
  std::vector<std::string> answer;     // streams "Hel" "lo", calls echo{"q":"x"}, stops at the limit
  // Left empty, it makes the truncation check skip the protocol, as the Gemini row does.
  std::vector<std::string> truncated;  // the first piece of `answer` only, then the body ends
};

// The order of the rows is a contract: later tests pick factories by position, with 0 for
// Responses, 1 for Gemini, 2 for Ollama and 3 for Cohere. Add new rows at the end, or those tests
// will send one protocol's answer to another protocol's client.
std::vector<Protocol> protocols() {
  std::vector<Protocol> out;
  // Reasoning and call arguments arrive twice here, first as deltas and then whole in the
  // `output_item.done` event. The expected result is still "plan" once and a single call, so a
  // client that also counted the finished item would fail. The call id, call_1, is present only in
  // the finished item.
  out.push_back(
      {"responses",
       [](const std::string& base) {
         // The version segment belongs to the base URL for this client; the client adds the rest,
         // which gives /v1/responses.
         return std::make_shared<ResponsesModel>(ResponsesOptions{http::Client{}, base + "/v1", "k", "gpt-x"});
       },
       "/v1/responses",
       "text/event-stream",
       {sse({{"type", "response.created"}, {"response", {{"id", "resp_1"}}}}),
        sse({{"type", "response.reasoning_summary_text.delta"}, {"item_id", "rs_1"}, {"delta", "plan"}}),
        sse({{"type", "response.output_item.done"},
             {"item",
              {{"type", "reasoning"},
               {"id", "rs_1"},
               {"summary", {{{"type", "summary_text"}, {"text", "plan"}}}},
               {"encrypted_content", "ENC"}}}}),
        sse({{"type", "response.output_text.delta"}, {"item_id", "msg_1"}, {"delta", "Hel"}}),
        sse({{"type", "response.output_text.delta"}, {"item_id", "msg_1"}, {"delta", "lo"}}),
        sse({{"type", "response.output_item.added"},
             {"item", {{"type", "function_call"}, {"id", "fc_1"}, {"name", "echo"}}}}),
        sse({{"type", "response.function_call_arguments.delta"}, {"item_id", "fc_1"}, {"delta", "{\"q\":\"x\"}"}}),
        sse({{"type", "response.output_item.done"},
             {"item",
              {{"type", "function_call"},
               {"id", "fc_1"},
               {"call_id", "call_1"},
               {"name", "echo"},
               {"arguments", "{\"q\":\"x\"}"}}}}),
        sse({{"type", "response.incomplete"},
             {"response",
              {{"incomplete_details", {{"reason", "max_output_tokens"}}},
               {"usage", {{"input_tokens", 11}, {"output_tokens", 7}}}}}})},
       {sse({{"type", "response.output_text.delta"}, {"item_id", "msg_1"}, {"delta", "Hel"}})}});
  // Reasoning is an ordinary text part marked `thought`, so it must be kept out of the answer
  // text. The call arrives whole, with `args` as an object, in the same chunk as "lo". The last
  // chunk has a finish reason and usage but no `content`, which the client has to accept.
  out.push_back(
      {"gemini",
       [](const std::string& base) {
         // The model name already starts with `models/`, and the expected path contains that
         // segment once, so the client must not add a second one.
         return std::make_shared<GeminiModel>(GeminiOptions{http::Client{}, base, "gk", "models/gemini-x"});
       },
       "/v1beta/models/gemini-x:streamGenerateContent",
       "text/event-stream",
       {sse({{"responseId", "r1"},
             {"candidates", {{{"content", {{"role", "model"}, {"parts", {{{"text", "plan"}, {"thought", true}}}}}}}}}}),
        sse({{"candidates", {{{"content", {{"parts", {{{"text", "Hel"}}}}}}}}}}),
        sse({{"candidates",
              {{{"content",
                 {{"parts",
                   {{{"text", "lo"}},
                    {{"functionCall", {{"name", "echo"}, {"args", {{"q", "x"}}}}}, {"thoughtSignature", "TS"}}}}}}}}}}),
        sse({{"candidates", {{{"finishReason", "MAX_TOKENS"}}}},
             {"usageMetadata", {{"promptTokenCount", 11}, {"candidatesTokenCount", 7}}}})},
       {}});
  // One JSON object a line. The third line holds both text and a tool call, so one line can yield
  // several items. Only the line with `done` set to true carries the finish reason and the token
  // counts.
  out.push_back({"ollama",
                 [](const std::string& base) {
                   return std::make_shared<OllamaModel>(OllamaOptions{http::Client{}, base, "llama-x", ""});
                 },
                 "/api/chat",
                 "application/x-ndjson",
                 {line({{"message", {{"role", "assistant"}, {"content", ""}, {"thinking", "plan"}}}, {"done", false}}),
                  line({{"message", {{"role", "assistant"}, {"content", "Hel"}}}, {"done", false}}),
                  line({{"message",
                         {{"role", "assistant"},
                          {"content", "lo"},
                          {"tool_calls", {{{"function", {{"name", "echo"}, {"arguments", {{"q", "x"}}}}}}}}}},
                        {"done", false}}),
                  line({{"message", {{"role", "assistant"}, {"content", ""}}},
                        {"done", true},
                        {"done_reason", "length"},
                        {"prompt_eval_count", 11},
                        {"eval_count", 7}})},
                 {line({{"message", {{"role", "assistant"}, {"content", "Hel"}}}, {"done", false}})}});
  // The arguments start as an empty string and grow through `tool-call-delta` text, so they form
  // valid JSON only by the time `tool-call-end` arrives. The tool plan is expected to come out as
  // reasoning.
  out.push_back(
      {"cohere",
       [](const std::string& base) {
         return std::make_shared<CohereModel>(CohereOptions{http::Client{}, base, "ck", "command-x"});
       },
       "/v2/chat",
       "text/event-stream",
       {cohere_event({{"type", "message-start"}, {"id", "m1"}}),
        cohere_event({{"type", "tool-plan-delta"}, {"delta", {{"message", {{"tool_plan", "plan"}}}}}}),
        cohere_event(
            {{"type", "content-delta"}, {"index", 0}, {"delta", {{"message", {{"content", {{"text", "Hel"}}}}}}}}),
        cohere_event(
            {{"type", "content-delta"}, {"index", 0}, {"delta", {{"message", {{"content", {{"text", "lo"}}}}}}}}),
        cohere_event(
            {{"type", "tool-call-start"},
             {"index", 0},
             {"delta",
              {{"message",
                {{"tool_calls",
                  {{"id", "tc1"}, {"type", "function"}, {"function", {{"name", "echo"}, {"arguments", ""}}}}}}}}}}),
        cohere_event({{"type", "tool-call-delta"},
                      {"index", 0},
                      {"delta", {{"message", {{"tool_calls", {{"function", {{"arguments", "{\"q\":\"x\"}"}}}}}}}}}}),
        cohere_event({{"type", "tool-call-end"}, {"index", 0}}),
        cohere_event({{"type", "message-end"},
                      {"delta",
                       {{"finish_reason", "MAX_TOKENS"},
                        {"usage", {{"tokens", {{"input_tokens", 11}, {"output_tokens", 7}}}}}}}})},
       {cohere_event(
           {{"type", "content-delta"}, {"index", 0}, {"delta", {{"message", {{"content", {{"text", "Hel"}}}}}}}})}});
  return out;
}

// The common request: a preamble, one user turn and one tool. RequestBodies looks up "sys" and 99
// in the built bodies and counts list positions from this single turn, so adding a message here
// shifts its indexes.
CompletionRequest request_with_tool() {
  CompletionRequest request;
  request.preamble = "sys";
  request.temperature = 0.5;
  request.max_tokens = 99;
  request.tools.push_back({"echo", "Echo", {{"type", "object"}}});
  request.history.push_back(user_text("hi"));
  return request;
}

// Plays each complete answer and folds the items back into text, reasoning, calls and a final
// response. Pieces are concatenated, so the test fixes the content and not how it is divided into
// deltas.
TEST(WireProtocols, StreamTextReasoningToolCallsAndTheOutputLimit) {
  for (const auto& p : protocols()) {
    SCOPED_TRACE(p.name);
    FakeProvider fake;
    fake.reply({200, p.content_type, p.answer, false, false, {}});
    // The model handle is a temporary that lives to the end of this full expression, so the model
    // still exists while drain reads the stream.
    auto items = drain(p.make(fake.url(""))->stream(request_with_tool(), {}));
    std::string text, reasoning;
    std::vector<ToolCall> calls;
    std::optional<CompletionResponse> final;
    for (auto& item : items) {
      if (auto* t = std::get_if<TextDelta>(&item)) text += t->text;
      if (auto* r = std::get_if<ReasoningDelta>(&item)) reasoning += r->delta;
      if (auto* c = std::get_if<ToolCallItem>(&item)) calls.push_back(c->call);
      if (auto* f = std::get_if<FinalItem>(&item)) final = f->response;
      // An error item is recorded as a failure without leaving the loop, so the checks below still
      // show what did arrive.
      if (auto* e = std::get_if<ErrorItem>(&item)) ADD_FAILURE() << e->message;
    }
    EXPECT_EQ(text, "Hello");
    EXPECT_EQ(reasoning, "plan");
    // Fatal on purpose: calls[0] is read next and would be out of range for an empty list. The
    // check on `final` below guards its dereference in the same way.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "echo");
    // Compared as parsed JSON, so arguments sent as text (Responses, Cohere) and as an object
    // (Gemini, Ollama) must end up as the same value.
    EXPECT_EQ(calls[0].arguments, Json({{"q", "x"}}));
    ASSERT_TRUE(final.has_value());
    // The wire spellings differ: `max_output_tokens` for Responses, `MAX_TOKENS` for Gemini and
    // Cohere, `length` for Ollama. Callers see one word for all of them.
    EXPECT_EQ(final->finish_reason, "length");
    EXPECT_EQ(final->usage.input_tokens, 11u);
    EXPECT_EQ(final->usage.output_tokens, 7u);
    EXPECT_THAT(fake.last().path, StartsWith(p.stream_path));
  }
}

// Covers three ways to fail: an error status, a body that breaks off, and a body that ends
// properly but too early. Stream failures are delivered as the last item and not thrown, and the
// message prefix tells the kinds apart.
TEST(WireProtocols, FailingStatusAndBrokenStreamsArriveAsErrors) {
  for (const auto& p : protocols()) {
    SCOPED_TRACE(p.name);
    {
      FakeProvider fake;
      fake.reply(FakeReply::json(503, {{"error", "busy"}}));
      auto items = drain(p.make(fake.url(""))->stream(request_with_tool(), {}));
      // Exactly one item: after a failing status there is neither a partial answer nor a final
      // response.
      ASSERT_EQ(items.size(), 1u);
      EXPECT_THAT(std::get<ErrorItem>(items[0]).message,
                  StartsWith("HttpError: Invalid status code 503 Service Unavailable with message: "));
    }
    {
      FakeProvider fake;
      // The first flag after the body pieces is true here and false in the other replies written
      // out this way. One real event precedes the break, so items may come before the error, and
      // the check therefore looks at the last item.
      fake.reply(
          {200, p.content_type, p.answer.empty() ? p.answer : std::vector<std::string>{p.answer[0]}, true, false, {}});
      auto items = drain(p.make(fake.url(""))->stream(request_with_tool(), {}));
      ASSERT_FALSE(items.empty());
      EXPECT_THAT(std::get<ErrorItem>(items.back()).message, HasSubstr("error reading a body"));
    }
    if (!p.truncated.empty()) {
      // A body that ends cleanly before the protocol's last event is not a complete answer.
      FakeProvider fake;
      // The same piece goes out twice, so the client gets two well-formed events and then a normal
      // end. Only the absent closing event makes this an error.
      fake.reply({200, p.content_type, {p.truncated[0], p.truncated[0]}, false, false, {}});
      auto items = drain(p.make(fake.url(""))->stream(request_with_tool(), {}));
      EXPECT_THAT(std::get<ErrorItem>(items.back()).message, StartsWith("ProviderError: "));
    }
  }
}

// Builds one conversation (user turn, assistant turn with reasoning and a call, tool result) and
// checks how each client lays it out. The bodies come straight from build_body, so the hosts in
// the options are never contacted.
TEST(WireProtocols, RequestBodies) {
  FakeProvider fake;
  fake.reply({200, "text/event-stream", {}, false, false, {}});
  CompletionRequest request = request_with_tool();
  AssistantMessage reply;
  Reasoning why;
  why.id = "rs_1";
  // Two forms of the same thought: readable text, which Cohere gets as its `tool_plan`, and an
  // opaque payload, which the Responses body has to return unchanged.
  why.content = {{ReasoningPart::Kind::Summary, "why", std::nullopt},
                 {ReasoningPart::Kind::Encrypted, "ENC", std::nullopt}};
  // The call has two ids. Responses sends both, `fc_1` as the item's `id` and `call_1` as
  // `call_id`, while Cohere's result refers to `call_1`. The last field comes back in the Gemini
  // body as `thoughtSignature`.
  ToolCall call{"fc_1", std::string("call_1"), "echo", {{"q", "x"}}, std::string("TS")};
  // The empty text must leave no entry behind. In the Responses input the user turn is 0, the
  // reasoning 1 and the call 2; an empty message would push the call to 3.
  reply.content = {why, Text{""}, call};
  request.history.emplace_back(std::move(reply));
  UserMessage results;
  // The name is empty, so a body that needs one has to find it through the earlier call with the
  // same ids.
  results.content.emplace_back(ToolResult{"fc_1", std::string("call_1"), "", {Text{"out"}}});
  request.history.emplace_back(std::move(results));

  // The preamble travels in `instructions` and not as an input item, which is why input[0] is the
  // user turn.
  Json responses = ResponsesModel({http::Client{}, "http://h/v1", "k", "gpt-x"}).build_body(request, true);
  EXPECT_EQ(responses["instructions"], "sys");
  EXPECT_EQ(responses["max_output_tokens"], 99);
  EXPECT_EQ(responses["input"][1]["type"], "reasoning");
  EXPECT_EQ(responses["input"][1]["encrypted_content"], "ENC");
  EXPECT_EQ(responses["input"][2], Json({{"type", "function_call"},
                                         {"call_id", "call_1"},
                                         {"name", "echo"},
                                         {"arguments", "{\"q\":\"x\"}"},
                                         {"id", "fc_1"}}));
  EXPECT_EQ(responses["input"][3], Json({{"type", "function_call_output"}, {"call_id", "call_1"}, {"output", "out"}}));

  // No streaming flag is passed: for Gemini the method at the end of the URL path selects
  // streaming.
  Json gemini = GeminiModel({http::Client{}, "http://h", "k", "g"}).build_body(request);
  EXPECT_EQ(gemini["systemInstruction"]["parts"][0]["text"], "sys");
  EXPECT_EQ(gemini["generationConfig"]["maxOutputTokens"], 99);
  // The call is part 0 of its turn, so neither the reasoning nor the empty text became a part
  // before it.
  EXPECT_EQ(gemini["contents"][1]["parts"][0]["functionCall"]["name"], "echo");
  EXPECT_EQ(gemini["contents"][1]["parts"][0]["thoughtSignature"], "TS");
  // The result names its function although the stored result did not.
  EXPECT_EQ(gemini["contents"][2]["parts"][0]["functionResponse"]["name"], "echo");

  Json ollama = OllamaModel({http::Client{}, "http://h", "o", ""}).build_body(request, true);
  EXPECT_EQ(ollama["options"]["num_predict"], 99);
  // The preamble is a message of its own here: system is 0, user 1, assistant 2 and the tool
  // result 3. The Cohere indexes below follow the same count.
  EXPECT_EQ(ollama["messages"][3], Json({{"role", "tool"}, {"content", "out"}}));

  Json cohere = CohereModel({http::Client{}, "http://h", "k", "c"}).build_body(request, true);
  EXPECT_EQ(cohere["messages"][2]["tool_plan"], "why");
  EXPECT_EQ(cohere["messages"][3]["tool_call_id"], "call_1");
}

// A Responses peer that reads input items by their type, as local servers do: an item it cannot
// classify fails the whole request with 400.
std::string unclassifiable_item(const Json& input) {
  // Returns an empty string when every item can be classified, otherwise the reason for the first
  // one that cannot. An item passes by reaching a `continue`; whatever matches no branch drops to
  // the return at the end of the loop.
  if (!input.is_array()) return "input is not an array";
  for (const auto& item : input) {
    const std::string type = item.value("type", "");
    const std::string role = item.value("role", "");
    // For these roles `type` is optional; a role and `content` are enough.
    if ((role == "user" || role == "system" || role == "developer") && item.contains("content")) continue;
    // An assistant item must also say `type: message`. Without it the item matches no later branch
    // and is rejected, which is the case this peer exists to catch.
    if (role == "assistant" && type == "message") {
      if (item["content"].is_string()) continue;
      for (const auto& part : item["content"]) {
        // Assistant parts have their own type names: a part sent as `input_text`, for example, is
        // refused here.
        if (part.value("type", "") != "output_text" && part.value("type", "") != "refusal") return "assistant part";
      }
      continue;
    }
    if (type == "function_call" && item.contains("call_id") && item.contains("arguments")) continue;
    if (type == "function_call_output" && item.contains("call_id")) continue;
    return "Cannot determine type of 'item'";
  }
  return "";
}

// Feeds each answer back as history, as a chat does. The third request therefore carries five
// turns (hi, Hi, and again, Hi, once more), two of them assistant turns that this peer must be
// able to classify.
TEST(WireProtocols, ResponsesTurnsInARowAgainstAPeerThatReadsItemTypes) {
  http::testing::LoopbackServer peer;
  // Registered before the server starts, so no request can arrive ahead of its handler.
  peer.server().Post("/v1/responses", [](const httplib::Request& req, httplib::Response& res) {
    const std::string fault = unclassifiable_item(Json::parse(req.body)["input"]);
    if (!fault.empty()) {
      res.status = 400;
      res.set_content(Json({{"error", {{"message", fault}}}}).dump(), "application/json");
      return;
    }
    res.set_content(Json({{"output", {{{"type", "message"}, {"content", {{{"type", "output_text"}, {"text", "Hi"}}}}}}},
                          {"usage", {{"input_tokens", 2}, {"output_tokens", 3}}}})
                        .dump(),
                    "application/json");
  });
  peer.start();
  ResponsesModel model({http::Client{}, peer.url("/v1"), "k", "gpt-x"});

  CompletionRequest request = request_with_tool();
  for (const char* next : {"and again", "once more"}) {
    SCOPED_TRACE(next);
    // No status check is needed: a 400 from the peer makes completion throw, which fails the test
    // under the trace of the current turn.
    CompletionResponse response = model.completion(request, {});
    AssistantMessage reply;
    reply.content = response.content;
    // The reply goes in before the next user text, so the roles keep alternating.
    request.history.emplace_back(std::move(reply));
    request.history.push_back(user_text(next));
  }
  CompletionResponse last = model.completion(request, {});
  EXPECT_EQ(std::get<Text>(last.content.back()).text, "Hi");
}

// Nothing needs to listen at these addresses. The conversion message, in place of a connection
// error, shows that the request was turned down while its body was being built. With stream even
// this failure arrives as an item, the first one.
TEST(WireProtocols, ContentAProviderCannotTakeFailsBeforeSending) {
  CompletionRequest with_url_image;
  with_url_image.history.push_back(UserMessage{{Text{"look"}, Image{SourceKind::Url, "http://x/y.png"}}});
  auto ollama_items = drain(OllamaModel({http::Client{}, "http://127.0.0.1:9", "o", ""}).stream(with_url_image, {}));
  EXPECT_EQ(std::get<ErrorItem>(ollama_items.at(0)).message,
            "RequestError: Message conversion error: Ollama images must be base64 encoded data");
  auto cohere_items = drain(CohereModel({http::Client{}, "http://127.0.0.1:9", "k", "c"}).stream(with_url_image, {}));
  EXPECT_THAT(std::get<ErrorItem>(cohere_items.at(0)).message, HasSubstr("Only text content is supported by Cohere"));
}

// Non-streamed answers, each with the text "Hi", 2 input and 3 output tokens, followed by a
// failing status for the same client. Here failures are thrown, unlike in the streamed tests.
TEST(WireProtocols, OneShotAnswers) {
  struct Case {
    const char* name;
    std::function<ModelHandle(const std::string&)> make;
    Json body;
  };
  // Each factory is copied out of a temporary table, so it outlives the table. The positions
  // follow the order fixed in protocols().
  const Case cases[] = {
      {"responses",
       protocols()[0].make,
       {{"output", {{{"type", "message"}, {"content", {{{"type", "output_text"}, {"text", "Hi"}}}}}}},
        {"usage", {{"input_tokens", 2}, {"output_tokens", 3}}}}},
      {"gemini",
       protocols()[1].make,
       {{"candidates", {{{"content", {{"parts", {{{"text", "Hi"}}}}}}, {"finishReason", "STOP"}}}},
        {"usageMetadata", {{"promptTokenCount", 2}, {"candidatesTokenCount", 3}}}}},
      {"ollama",
       protocols()[2].make,
       {{"message", {{"role", "assistant"}, {"content", "Hi"}}},
        {"done", true},
        {"prompt_eval_count", 2},
        {"eval_count", 3}}},
      {"cohere",
       protocols()[3].make,
       {{"message", {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", "Hi"}}}}}},
        {"finish_reason", "COMPLETE"},
        {"usage", {{"tokens", {{"input_tokens", 2}, {"output_tokens", 3}}}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProvider fake;
    fake.reply(FakeReply::json(200, c.body));
    CompletionResponse response = c.make(fake.url(""))->completion(request_with_tool(), {});
    ASSERT_FALSE(response.content.empty());
    EXPECT_EQ(std::get<Text>(response.content.back()).text, "Hi");
    // Gemini says `STOP` and Cohere `COMPLETE`, while the Responses and Ollama bodies give no
    // reason at all; each must come out as "stop".
    EXPECT_EQ(response.finish_reason, "stop");
    // None of the bodies states a total, so the client has to add it up: 2 + 3 = 5.
    EXPECT_EQ(response.usage.total_tokens, 5u);

    FakeProvider failing;
    failing.reply(FakeReply::json(400, {{"error", "nope"}}));
    try {
      c.make(failing.url(""))->completion(request_with_tool(), {});
      // ADD_FAILURE records and does not throw, so the handler below cannot swallow it.
      ADD_FAILURE() << "a failing status must throw";
    } catch (const CompletionError& e) {
      EXPECT_THAT(e.message(), StartsWith("HttpError: Invalid status code 400 Bad Request with message: "));
    }
  }
}

// An answer whose members have the wrong type (a word where a flag belongs, a number where text
// belongs) ends as the protocol's JSON error, streamed or one-shot, never as a library exception.
TEST(WireProtocols, MembersOfTheWrongTypeAreJsonErrors) {
  // `event` and `body` need not break the same member, because streamed and one-shot answers may
  // be read by different code.
  struct Case {
    const char* name;
    std::function<ModelHandle(const std::string&)> make;
    const char* content_type;
    std::string event;  // one streamed event or line
    Json body;          // a one-shot answer
  };
  // These two clients have no row in protocols(), so their factories are written out here.
  const auto anthropic = [](const std::string& base) {
    return std::make_shared<AnthropicModel>(AnthropicOptions{http::Client{}, base, "ak", "claude-x"});
  };
  const auto chat = [](const std::string& base) {
    return std::make_shared<ChatCompletionsModel>(ChatCompletionsOptions{http::Client{}, base, "k", "m"});
  };
  // Each entry is valid JSON with one member of the wrong type, so parsing succeeds and the
  // failure comes only when the member is read. Anthropic's index is the string "0": text made of
  // digits is still not a number.
  const std::vector<Case> cases = {
      {"responses",
       protocols()[0].make,
       "text/event-stream",
       sse({{"type", 5}}),
       {{"output", {{{"type", "message"}, {"content", {{{"type", "output_text"}, {"text", 5}}}}}}}}},
      {"gemini",
       protocols()[1].make,
       "text/event-stream",
       sse({{"candidates", {{{"content", {{"parts", {{{"functionCall", {{"name", 5}}}}}}}}}}}}),
       {{"candidates", {{{"content", {{"parts", {{{"functionCall", {{"name", 5}}}}}}}}}}}}},
      {"ollama",
       protocols()[2].make,
       "application/x-ndjson",
       line({{"message", {{"role", "assistant"}, {"content", "Hi"}}}, {"done", "yes"}}),
       {{"message", {{"role", "assistant"}, {"tool_calls", {{{"function", {{"name", 5}}}}}}}}, {"done", true}}},
      {"cohere",
       protocols()[3].make,
       "text/event-stream",
       cohere_event({{"type", "tool-call-start"}, {"index", "first"}}),
       {{"message", {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", 5}}}}}}}},
      {"anthropic",
       anthropic,
       "text/event-stream",
       sse({{"type", "content_block_start"}, {"index", "0"}, {"content_block", {{"type", "text"}, {"text", ""}}}}),
       {{"content", {{{"type", "text"}, {"text", 5}}}}}},
      {"chat completions",
       chat,
       "text/event-stream",
       sse({{"choices", {{{"delta", {{"images", {{{"image_url", {{"url", 5}}}}}}}}}}}}),
       {{"choices", {{{"message", {{"role", "assistant"}, {"tool_calls", {{{"function", {{"name", 5}}}}}}}}}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      FakeProvider fake;
      // The body also ends without a closing event, which alone would give a ProviderError, so the
      // JsonError prefix shows that the bad member was noticed first.
      fake.reply({200, c.content_type, {c.event}, false, false, {}});
      auto items = drain(c.make(fake.url(""))->stream(request_with_tool(), {}));
      ASSERT_FALSE(items.empty());
      ASSERT_TRUE(std::holds_alternative<ErrorItem>(items.back()));
      EXPECT_THAT(std::get<ErrorItem>(items.back()).message, StartsWith("JsonError: "));
    }
    {
      FakeProvider fake;
      fake.reply(FakeReply::json(200, c.body));
      // Only CompletionError is caught. An exception from the JSON library would pass this handler
      // and fail the test, which is how the rule against leaking one is enforced.
      try {
        c.make(fake.url(""))->completion(request_with_tool(), {});
        ADD_FAILURE() << "a malformed answer must throw";
      } catch (const CompletionError& e) {
        EXPECT_THAT(e.message(), StartsWith("JsonError: "));
      }
    }
  }
}

// A block index is an int: a number that does not fit one (a float of 1e103) is a malformed member
// like a string, not a value to cast.
TEST(WireProtocols, AnIndexThatFitsNoIntIsAJsonError) {
  const auto anthropic = [](const std::string& base) {
    return std::make_shared<AnthropicModel>(AnthropicOptions{http::Client{}, base, "ak", "claude-x"});
  };
  // Stored as a floating-point number; converting it to int in C++ is undefined behaviour, so its
  // range has to be checked before any cast.
  const Json huge = 1.6e103;
  // One more than 2147483647, the largest 32-bit int. It is a true integer, so a check of the JSON
  // type alone would let it through.
  const Json too_big = 2147483648LL;
  struct Case {
    const char* name;
    std::function<ModelHandle(const std::string&)> make;
    std::string event;
  };
  // The delta, stop and end events come with no start before them, so the expected JsonError has
  // to come from reading the index and not from looking up a block. The last case negates the
  // value to test the lower bound as well.
  const std::vector<Case> cases = {
      {"anthropic start", anthropic,
       sse({{"type", "content_block_start"}, {"index", huge}, {"content_block", {{"type", "text"}, {"text", ""}}}})},
      {"anthropic delta", anthropic,
       sse({{"type", "content_block_delta"}, {"index", too_big}, {"delta", {{"type", "text_delta"}, {"text", "x"}}}})},
      {"anthropic stop", anthropic, sse({{"type", "content_block_stop"}, {"index", huge}})},
      {"cohere start", protocols()[3].make, cohere_event({{"type", "tool-call-start"}, {"index", huge}})},
      {"cohere end", protocols()[3].make, cohere_event({{"type", "tool-call-end"}, {"index", -huge.get<double>()}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProvider fake;
    fake.reply({200, "text/event-stream", {c.event}, false, false, {}});
    auto items = drain(c.make(fake.url(""))->stream(request_with_tool(), {}));
    ASSERT_FALSE(items.empty());
    // Checked before std::get, which would throw on any other kind of item and hide what went
    // wrong.
    ASSERT_TRUE(std::holds_alternative<ErrorItem>(items.back()));
    EXPECT_THAT(std::get<ErrorItem>(items.back()).message, StartsWith("JsonError: "));
  }
}

}  // namespace
}  // namespace lumadrift::llm::wire
