// The runner over real wire clients: a two-turn tool loop whose second request must replay the first
// answer in a form the provider accepts.

#include <gtest/gtest.h>

#include "platform/llm/runner.h"
#include "platform/llm/testing/fake_provider.h"
#include "platform/llm/wire/anthropic.h"
#include "platform/llm/wire/chat_completions.h"

namespace lumadrift::llm {
namespace {

using testing::FakeProvider;
using testing::sse;

class LookupTool : public Tool {
 public:
  std::string name() const override { return "lookup"; }
  std::string description() const override { return "Looks a word up"; }
  Json parameters() const override { return {{"type", "object"}, {"properties", {{"word", {{"type", "string"}}}}}}; }
  // Parses the raw text itself instead of using the shared reading. {"word":"x"} gives "found x",
  // and an object without the key gives "found " with nothing after it.
  std::string call(const ToolInput& input, const runtime::CancellationToken&) override {
    return "found " + Json::parse(input.text).value("word", "");
  }
};

// Names the SSE event after the payload's own type, as Anthropic's stream does, so
// {"type":"message_stop"} goes out under "event: message_stop". The data must therefore have a
// string `type`.
std::string ev(const Json& data) { return sse(data, data["type"].get<std::string>()); }

// Runs one prompt to the end of the stream and returns the items, which outlive the agent and the
// stream created here. The preamble is set so that the tests can see where each wire format puts
// it.
std::vector<StreamItem> run(ModelHandle model) {
  auto agent = std::make_shared<Agent>(
      AgentBuilder(model).preamble("sys").max_tokens(100).tool(std::make_shared<LookupTool>()).build());
  CompletionStream stream = MultiTurnRunner(agent, user_text("define x")).stream({});
  std::vector<StreamItem> items;
  while (auto item = stream.next()) items.push_back(std::move(*item));
  return items;
}

// The first reply holds a thinking block at index 0, whose text and signature come in separate
// deltas, and a tool call at index 1. The client has to join the deltas per block, and the runner
// has to carry the signature into the next request.
TEST(RunnerOverWire, AnthropicToolLoopReplaysSignedThinkingAndTheToolRound) {
  FakeProvider fake;
  fake.reply(
      {200,
       "text/event-stream",
       {ev({{"type", "message_start"}, {"message", {{"id", "msg_a"}}}}),
        ev({{"type", "content_block_start"},
            {"index", 0},
            {"content_block", {{"type", "thinking"}, {"thinking", ""}}}}),
        ev({{"type", "content_block_delta"},
            {"index", 0},
            {"delta", {{"type", "thinking_delta"}, {"thinking", "need lookup"}}}}),
        ev({{"type", "content_block_delta"},
            {"index", 0},
            {"delta", {{"type", "signature_delta"}, {"signature", "S"}}}}),
        ev({{"type", "content_block_stop"}, {"index", 0}}),
        ev({{"type", "content_block_start"},
            {"index", 1},
            {"content_block", {{"type", "tool_use"}, {"id", "tu_1"}, {"name", "lookup"}}}}),
        ev({{"type", "content_block_delta"},
            {"index", 1},
            {"delta", {{"type", "input_json_delta"}, {"partial_json", "{\"word\":\"x\"}"}}}}),
        ev({{"type", "content_block_stop"}, {"index", 1}}),
        ev({{"type", "message_delta"}, {"delta", {{"stop_reason", "tool_use"}}}}), ev({{"type", "message_stop"}})},
       false,
       false,
       {}});
  // Replies are served in the order they were queued, so this one answers the request that carries
  // the tool result.
  fake.reply(
      {200,
       "text/event-stream",
       {ev({{"type", "message_start"}, {"message", {{"id", "msg_b"}}}}),
        ev({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}),
        ev({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", "x means y"}}}}),
        ev({{"type", "content_block_stop"}, {"index", 0}}),
        ev({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}}), ev({{"type", "message_stop"}})},
       false,
       false,
       {}});

  auto items = run(
      std::make_shared<wire::AnthropicModel>(wire::AnthropicOptions{http::Client{}, fake.url(""), "k", "claude-x"}));
  auto* final = std::get_if<FinalResponse>(&items.back());
  // Stops the test before the dereference below if the run ended in an error instead.
  ASSERT_NE(final, nullptr);
  EXPECT_EQ(final->turns.size(), 2u);
  EXPECT_EQ(std::get<Text>(final->content.at(0)).text, "x means y");

  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  Json messages = requests[1].json()["messages"];
  // The prompt, the assistant's reply and the tool result. The preamble is not among them, since
  // this API takes the system prompt outside the message list.
  ASSERT_EQ(messages.size(), 3u);
  // Anthropic checks the signature against the thinking it was issued for, so the text must come
  // back unchanged, with its signature, ahead of the tool call.
  EXPECT_EQ(messages[1]["content"][0], Json({{"type", "thinking"}, {"thinking", "need lookup"}, {"signature", "S"}}));
  EXPECT_EQ(messages[1]["content"][1]["id"], "tu_1");
  // The tool_use_id ties the result to the call tu_1, and the content is a list with one text
  // block rather than a bare string.
  EXPECT_EQ(
      messages[2]["content"][0],
      Json({{"type", "tool_result"}, {"tool_use_id", "tu_1"}, {"content", {{{"type", "text"}, {"text", "found x"}}}}}));
}

// The same loop in the chat-completions format, where events carry no name and the stream ends
// with a [DONE] line. Here the whole call and its finish reason arrive in a single chunk.
TEST(RunnerOverWire, ChatCompletionsToolLoop) {
  // Without a second argument finish_reason is sent as null, the format's mark for a chunk that is
  // not the last.
  auto chunk = [](Json delta, Json finish = nullptr) {
    return sse({{"id", "c"}, {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}});
  };
  FakeProvider fake;
  fake.reply({200,
              "text/event-stream",
              {chunk({{"tool_calls",
                       {{{"index", 0},
                         {"id", "call_9"},
                         {"function", {{"name", "lookup"}, {"arguments", "{\"word\":\"z\"}"}}}}}}},
                     "tool_calls"),
               "data: [DONE]\n\n"},
              false,
              false,
              {}});
  fake.reply({200, "text/event-stream", {chunk({{"content", "done"}}, "stop"), "data: [DONE]\n\n"}, false, false, {}});
  auto items = run(std::make_shared<wire::ChatCompletionsModel>(
      wire::ChatCompletionsOptions{http::Client{}, fake.url("/v1"), "k", "m"}));
  ASSERT_TRUE(std::holds_alternative<FinalResponse>(items.back()));
  Json messages = fake.requests().at(1).json()["messages"];
  // One more than in the Anthropic test, because here the preamble travels as a message of its
  // own: system, user, assistant, tool.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[2]["tool_calls"][0]["id"], "call_9");
  // The result is a separate message with the role "tool" and plain string content, matched to its
  // call by tool_call_id.
  EXPECT_EQ(messages[3], Json({{"role", "tool"}, {"tool_call_id", "call_9"}, {"content", "found z"}}));
}

}  // namespace
}  // namespace lumadrift::llm
