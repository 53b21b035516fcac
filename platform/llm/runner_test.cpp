/*
 * Runs MultiTurnRunner against a ScriptedModel, so the model's items are fixed in advance and no
 * network is involved. A test builds an agent from a script plus tools and hooks, pulls the stream
 * dry, then compares what the caller received with what the doubles recorded. The test keeps its
 * own shared_ptr to a tool or hook it wants to inspect, which lets it read the records after the
 * run. Pulls happen on the test's thread, so those records are plain vectors; the cancellation
 * tests add a second thread that touches just the token and an atomic flag.
 */
#include "platform/llm/runner.h"

#include <thread>

#include <gtest/gtest.h>

#include "platform/llm/testing/scripted_model.h"

namespace lumadrift::llm {
namespace {

using testing::BlockUntilCancelled;
using testing::ScriptedModel;

class EchoTool : public Tool {
 public:
  std::string name() const override { return "echo"; }
  std::string description() const override { return "Echoes its arguments"; }
  Json parameters() const override { return {{"type", "object"}}; }
  // Records the arguments before it can throw, so a failing call still appears in `calls`.
  std::string call(const ToolInput& input, const runtime::CancellationToken&) override {
    const std::string& arguments = input.text;
    calls.push_back(arguments);
    // Matches the exact compact text, so the scripted {{"fail", true}} has to arrive serialised
    // without spaces to trigger the error.
    if (arguments == "{\"fail\":true}") throw ToolError("bad input");
    return "echo:" + arguments;
  }
  std::vector<std::string> calls;
};

// Blocks until cancelled, like a shell command that never ends.
class HangingTool : public Tool {
 public:
  std::string name() const override { return "hang"; }
  std::string description() const override { return ""; }
  Json parameters() const override { return Json::object(); }
  // Raises `started` before waiting, so another thread can tell that the call is really under way.
  // The returned text must not surface as a tool result, because the wait ends only through
  // cancellation.
  std::string call(const ToolInput&, const runtime::CancellationToken& cancel) override {
    started = true;
    cancel.wait();
    return "interrupted";
  }
  // Atomic because the pulling thread sets it while the stopper thread polls it.
  std::atomic<bool> started{false};
};

class DenyHook : public Hook {
 public:
  // Notes the id before deciding, so the denied call c2 is in `asked` as well as the allowed c1
  // and c3.
  ToolCallDecision before_tool_call(const ToolCall& call, const ToolInput&,
                                    const runtime::CancellationToken&) override {
    asked.push_back(call.id);
    if (call.id == "c2") return ToolCallDecision::deny("Denied by the user");
    return ToolCallDecision::allow();
  }
  void on_turn_end(const CompletionResponse& response) override { finish_reasons.push_back(response.finish_reason); }
  std::vector<std::string> asked;
  std::vector<std::string> finish_reasons;
};

// Takes the arguments as a Json value, while the tool sees them as text: {{"x", 1}} reaches
// EchoTool as {"x":1}.
StreamItem call_item(std::string id, Json args, std::string name = "echo") {
  return ToolCallItem{ToolCall{std::move(id), std::nullopt, std::move(name), std::move(args), std::nullopt}};
}

// Returns only when the stream reports its end with an empty optional, so a run that never ended
// would hang here.
std::vector<StreamItem> drain(CompletionStream& stream) {
  std::vector<StreamItem> items;
  while (auto item = stream.next()) items.push_back(std::move(*item));
  return items;
}

// The first turn's three calls cover three outcomes: c1 runs, c2 is refused by the hook and c3
// throws inside the tool. All three must still produce a result, in call order, and the run must
// go on to the second turn.
TEST(MultiTurnRunner, RunsToolsThroughHooksAndFeedsResultsBack) {
  auto model = std::make_shared<ScriptedModel>(std::vector<std::vector<testing::ScriptStep>>{
      {ReasoningDelta{"r1", "think"}, TextDelta{"Let me look."}, call_item("c1", {{"x", 1}}),
       call_item("c2", {{"x", 2}}), call_item("c3", {{"fail", true}}),
       ScriptedModel::final_item("tool_calls", {10, 5, 15, 0})},
      {TextDelta{"Done"}, ImageItem{Image{SourceKind::Base64, "AAAA", ImageMediaType::Png}},
       ScriptedModel::final_item("length", {20, 7, 27, 3})},
  });
  auto tool = std::make_shared<EchoTool>();
  auto hook = std::make_shared<DenyHook>();
  auto agent = std::make_shared<Agent>(AgentBuilder(model).preamble("sys").tool(tool).hook(hook).build());

  // The runner is a temporary that is gone after this statement, so the stream must own whatever
  // it needs for the later pulls. The empty token means nothing cancels this run.
  CompletionStream stream = MultiTurnRunner(agent, user_text("hi")).history({user_text("earlier")}).stream({});
  auto items = drain(stream);

  std::vector<ToolResult> results;
  for (auto& item : items) {
    if (auto* r = std::get_if<ToolResultItem>(&item)) results.push_back(r->result);
  }
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(std::get<Text>(results[0].content[0]).text, "echo:{\"x\":1}");
  // The hook's reason takes the place of the tool's output, so the model learns why the call did
  // not run.
  EXPECT_EQ(std::get<Text>(results[1].content[0]).text, "Denied by the user");
  EXPECT_EQ(std::get<Text>(results[2].content[0]).text, "bad input");
  // c2 is absent because the hook is asked before the tool runs; c3 is present although it failed.
  EXPECT_EQ(tool->calls, (std::vector<std::string>{"{\"x\":1}", "{\"fail\":true}"}));
  EXPECT_EQ(hook->asked, (std::vector<std::string>{"c1", "c2", "c3"}));

  auto* final = std::get_if<FinalResponse>(&items.back());
  ASSERT_NE(final, nullptr);
  ASSERT_EQ(final->turns.size(), 2u);
  EXPECT_EQ(final->turns[1].finish_reason, "length");
  // Usage is summed over the turns: 10 + 20 input tokens here, and 0 + 3 cached ones below.
  EXPECT_EQ(final->usage.input_tokens, 30u);
  EXPECT_EQ(final->usage.cached_input_tokens, 3u);
  EXPECT_EQ(hook->finish_reasons, (std::vector<std::string>{"tool_calls", "length"}));
  // The answer's content: the last turn's text and the image it produced.
  ASSERT_EQ(final->content.size(), 2u);
  EXPECT_EQ(std::get<Text>(final->content[0]).text, "Done");
  EXPECT_EQ(std::get<Image>(final->content[1]).data, "AAAA");

  // The second request replays the first answer (reasoning, text, calls) and one user message
  // holding all three results.
  auto requests = model->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The earlier message and the prompt; the preamble is not counted in the history.
  EXPECT_EQ(requests[0].history.size(), 2u);
  EXPECT_EQ(requests[0].tools.at(0).name, "echo");
  // The two messages of the first request, plus the assistant's reply at index 2 and the tool
  // results at index 3.
  ASSERT_EQ(requests[1].history.size(), 4u);
  const auto& reply = std::get<AssistantMessage>(requests[1].history[2]);
  // One reasoning block, one text and three calls. The script sent the reasoning only as a delta,
  // so a whole block had to be assembled from it.
  ASSERT_EQ(reply.content.size(), 5u);
  EXPECT_EQ(std::get<Reasoning>(reply.content[0]).display_text(), "think");
  EXPECT_EQ(std::get<Text>(reply.content[1]).text, "Let me look.");
  const auto& tool_results = std::get<UserMessage>(requests[1].history[3]);
  EXPECT_EQ(tool_results.content.size(), 3u);
}

// A tool with its own record: the word it looks up.
class WordTool : public Tool {
 public:
  struct Word : ToolRecord {
    std::string word;
  };
  std::string name() const override { return "word"; }
  std::string description() const override { return ""; }
  Json parameters() const override { return Json::object(); }
  // Turns the arguments into a record once, before the hooks are asked. A missing word is stored
  // as an exception rather than thrown, so the hook can still look at the reading. `object` is
  // tested first because it is empty when the arguments are not a JSON object.
  ToolInput read(std::string arguments) const override {
    ToolInput input = read_tool_input(std::move(arguments));
    if (input.object && input.object->contains("word")) {
      auto record = std::make_shared<Word>();
      record->word = input.object->at("word").get<std::string>();
      input.record = std::move(record);
    } else {
      input.error = std::make_exception_ptr(ToolError("missing word"));
    }
    return input;
  }
  std::string call(const ToolInput& input, const runtime::CancellationToken&) override {
    records.push_back(input.record.get());
    // The downcast relies on read() having set a Word; a reading that carries an error never gets
    // this far.
    return "found " + static_cast<const Word&>(*input.record).word;
  }
  std::vector<const ToolRecord*> records;
};

class RecordingHook : public Hook {
 public:
  ToolCallDecision before_tool_call(const ToolCall&, const ToolInput& input,
                                    const runtime::CancellationToken&) override {
    // Copies the object and the refusal because `input` is only a reference, but keeps just the
    // record's address, which is compared and never dereferenced.
    seen.push_back({input.record.get(), input.object, input.refusal});
    return ToolCallDecision::allow();
  }
  struct Seen {
    const ToolRecord* record;
    std::optional<Json> object;
    std::optional<std::string> refusal;
  };
  std::vector<Seen> seen;
};

// The tool reads a call once: the hooks decide on that reading and the tool runs it; a call its
// tool cannot read reaches the model as the tool's error without running.
TEST(MultiTurnRunner, HooksAndTheToolShareOneReadingOfTheArguments) {
  auto model = std::make_shared<ScriptedModel>(std::vector<std::vector<testing::ScriptStep>>{
      {call_item("c1", {{"word", "kiwi"}}, "word"), call_item("c2", Json::object(), "word"),
       call_item("c3", Json("[1]"), "word"), ScriptedModel::final_item("tool_calls")},
      {TextDelta{"Done"}, ScriptedModel::final_item("stop")},
  });
  auto tool = std::make_shared<WordTool>();
  auto hook = std::make_shared<RecordingHook>();
  auto agent = std::make_shared<Agent>(AgentBuilder(model).tool(tool).hook(hook).build());
  CompletionStream stream = MultiTurnRunner(agent, user_text("go")).stream({});
  std::vector<std::string> texts;
  for (auto& item : drain(stream)) {
    if (auto* r = std::get_if<ToolResultItem>(&item)) texts.push_back(std::get<Text>(r->result.content[0]).text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"found kiwi", "missing word", "missing word"}));
  // The hook is asked about the two unreadable calls too, while the tool runs only for c1.
  ASSERT_EQ(hook->seen.size(), 3u);
  ASSERT_EQ(tool->records.size(), 1u);
  // Equal addresses show that the tool received the very record the hook saw, not a second parse
  // of the same text.
  EXPECT_EQ(hook->seen[0].record, tool->records[0]);
  EXPECT_EQ(hook->seen[0].object, Json({{"word", "kiwi"}}));
  EXPECT_EQ(hook->seen[1].object, Json::object());
  EXPECT_FALSE(hook->seen[2].object);
  // c3's arguments are a string holding [1], which parses to an array, so `object` stays empty and
  // the refusal names the type found.
  EXPECT_EQ(hook->seen[2].refusal, "tool arguments must be a JSON object, not a sequence");
}

// ScriptedModel repeats its last script, so this single turn asks for a tool again on every
// request and the run can end only at the limit.
TEST(MultiTurnRunner, StopsAtTheTurnLimitWithAnError) {
  auto model = std::make_shared<ScriptedModel>(std::vector<std::vector<testing::ScriptStep>>{
      {call_item("c1", Json::object()), ScriptedModel::final_item("tool_calls")}});
  auto agent = std::make_shared<Agent>(AgentBuilder(model).tool(std::make_shared<EchoTool>()).build());
  CompletionStream stream = MultiTurnRunner(agent, user_text("go")).max_turns(3).stream({});
  auto items = drain(stream);
  EXPECT_EQ(model->requests().size(), 3u);
  auto* error = std::get_if<ErrorItem>(&items.back());
  ASSERT_NE(error, nullptr);
  // Searches for a fragment, so the rest of the message may change freely.
  EXPECT_NE(error->message.find("max turn limit: 3"), std::string::npos);
}

// The call arrives complete before the error, yet it must not run, because its turn never
// finished.
TEST(MultiTurnRunner, ABrokenModelCallEndsTheRunWithoutRunningItsTools) {
  auto tool = std::make_shared<EchoTool>();
  auto model = std::make_shared<ScriptedModel>(std::vector<std::vector<testing::ScriptStep>>{
      {call_item("c1", Json::object()), ErrorItem{"ProviderError: connection reset"}}});
  auto agent = std::make_shared<Agent>(AgentBuilder(model).tool(tool).build());
  CompletionStream stream = MultiTurnRunner(agent, user_text("go")).stream({});
  auto items = drain(stream);
  // Just the call and the error: no tool result and no FinalResponse follow.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ErrorItem>(items[1]));
  EXPECT_TRUE(tool->calls.empty());
}

TEST(MultiTurnRunner, CancellationEndsAPendingToolCallAndTheStream) {
  auto tool = std::make_shared<HangingTool>();
  auto model = std::make_shared<ScriptedModel>(std::vector<std::vector<testing::ScriptStep>>{
      {call_item("c1", Json::object(), "hang"), ScriptedModel::final_item("tool_calls")}});
  auto agent = std::make_shared<Agent>(AgentBuilder(model).tool(tool).build());
  runtime::CancellationToken cancel;
  CompletionStream stream = MultiTurnRunner(agent, user_text("go")).stream(cancel);
  // Waits for the tool to start, so the cancellation hits a running call and not the model
  // transfer before it.
  std::thread stopper([&] {
    while (!tool->started) std::this_thread::yield();
    cancel.cancel();
  });
  auto items = drain(stream);
  // Joined before the locals it captures by reference go out of scope.
  stopper.join();
  for (const auto& item : items) EXPECT_FALSE(std::holds_alternative<ToolResultItem>(item));
  // A second request would mean the runner had started another turn after the cancellation.
  EXPECT_EQ(model->requests().size(), 1u);
}

TEST(MultiTurnRunner, CancellationEndsAPendingModelTransfer) {
  auto model = std::make_shared<ScriptedModel>(
      std::vector<std::vector<testing::ScriptStep>>{{TextDelta{"a"}, BlockUntilCancelled{}}});
  auto agent = std::make_shared<Agent>(AgentBuilder(model).build());
  runtime::CancellationToken cancel;
  CompletionStream stream = MultiTurnRunner(agent, user_text("go")).stream(cancel);
  // Takes the text item first, so the next pull is the one that meets the blocking step.
  ASSERT_TRUE(stream.next().has_value());
  // The cancel may land before or during the second pull; the stream has to end either way, so no
  // start flag is needed.
  std::thread stopper([&] { cancel.cancel(); });
  EXPECT_FALSE(stream.next().has_value());
  stopper.join();
}

}  // namespace
}  // namespace lumadrift::llm
