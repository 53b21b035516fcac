// The chat turn against loopback providers: the commands as the page calls them, the events in
// order, and what is stored afterwards.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/documents/images/image_fit.h"
#include "agent-core/src/testing/pdf_fixture.h"
#include "app/src/agent/agent_builder.h"
#include "app/src/agent/agent_streaming.h"
#include "app/src/commands/chat/chat_commands.h"
#include "app/src/db/attachments.h"
#include "app/src/db/compactions.h"
#include "app/src/db/conversations.h"
#include "app/src/db/messages.h"
#include "app/src/db/model_rows.h"
#include "app/src/db/parameter_presets.h"
#include "app/src/db/participants.h"
#include "app/src/db/providers.h"
#include "app/src/db/settings.h"
#include "app/src/db/steps.h"
#include "app/src/model_catalog/capabilities.h"
#include "app/src/state/app_state.h"
#include "app/src/turn/parameter_resolution.h"
#include "app/src/turn/stream_run.h"
#include "app/src/turn/testing/turn_app.h"
#include "app/src/turn/turn_attachments.h"
#include "platform/base/encoding.h"
#include "platform/llm/testing/fake_provider.h"
#include "platform/llm/testing/scripted_model.h"
#include "platform/log/logger.h"

namespace lumadrift::app {
namespace {

using llm::testing::FakeProvider;
using llm::testing::FakeReply;
using llm::testing::sse;
using nlohmann::json;

// The event names handed to the fixture. Warnings and errors are among them, so a test that
// compares names() with a complete list also shows that none of those came in between.
const std::vector<std::string> kTurnEvents = {"chat-stream",        "reasoning-started",   "chat-stream-reasoning",
                                              "tool-call-started",  "tool-call-completed", "chat-stream-image",
                                              "chat-complete",      "chat-error",          "chat-warning",
                                              "generation-stopped", "permission-resolved", "attachment-update"};

// One server-sent event in the chat-completions form, with a single choice. The finish reason is
// null while text is still coming; chunk(json::object(), "stop") is the closing chunk, with an
// empty delta.
std::string chunk(json delta, json finish = nullptr) {
  return sse({{"id", "c"}, {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}});
}

class ChatTurnTest : public testing::TurnAppTest {
 protected:
  // The conversation is created in the constructor's body, once the base class has set up the app
  // and its store.
  ChatTurnTest() : TurnAppTest(kTurnEvents) { conversation = new_conversation(); }

  // Returns the text of the exception a refused command throws. If the command succeeds, "no
  // error" comes back, so the comparison in the test fails with a readable text.
  std::string command_error(const std::string& name, json args) {
    try {
      command(name, std::move(args));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }

  // Event names in order of arrival, without their payloads. Call it once the turn is idle, or
  // late events may still be missing.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& [event, payload] : events) out.push_back(event);
    return out;
  }
};

TEST_F(ChatTurnTest, SendStreamsTheReplyAndStoresIt) {
  fake.reply({200,
              "text/event-stream",
              {chunk({{"reasoning_content", "think"}}), chunk({{"content", "Hel"}}), chunk({{"content", "lo"}}),
               chunk(json::object(), "stop"), "data: [DONE]\n\n"},
              false,
              false,
              {}});
  const json user = command("send_message", turn_args("Say hello"));
  EXPECT_EQ(user["sender_type"], "user");
  EXPECT_EQ(user["content"], "Say hello");
  EXPECT_EQ(user["tokens"], nullptr);

  const json complete = wait_for("chat-complete");
  // chat-complete goes out before the turn's task has wound down, so the test also waits for idle
  // before it reads the event list and the store.
  wait_until_idle();
  // The two content chunks stay two separate chat-stream events. With the two reasoning events in
  // front, "Hel" is at index 2.
  EXPECT_EQ(names(), (std::vector<std::string>{"reasoning-started", "chat-stream-reasoning", "chat-stream",
                                               "chat-stream", "chat-complete"}));
  EXPECT_EQ(events[2].second, json({{"conversation_id", conversation}, {"content", "Hel"}}));
  EXPECT_EQ(complete["message"]["content"], "Hello");
  EXPECT_EQ(complete["message"]["parent_id"], user["id"]);
  EXPECT_EQ(complete["message"]["sender_type"], "assistant");
  EXPECT_EQ(complete["error"], nullptr);

  // The stored reply is the conversation's active leaf; its reasoning is a thinking step.
  const auto steps = db::get_thinking_steps_by_message(*state->db, complete["message"]["id"].get<std::string>());
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].content, "think");
  EXPECT_EQ(db::resolve_active_leaf(*state->db, conversation), complete["message"]["id"].get<std::string>());
  const json body = fake.last().json();
  // Searches the message's JSON text, so the check holds whether the content is sent as a string
  // or as a list of parts.
  EXPECT_NE(body["messages"].back().dump().find("Say hello"), std::string::npos) << body.dump();
  EXPECT_EQ(body["model"], "m");
}

// The resident set's peak since the last reset, in bytes; the reset makes the next peak start at
// the present size.
int64_t peak_resident_bytes(bool reset) {
  // On Linux, writing 5 to clear_refs resets the peak that VmHWM reports. If the file cannot be
  // opened, the write does nothing and the old peak stays.
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The label is 6 characters long; stoll skips the blanks after it and stops before the unit.
    // The value is in kB, so a line with 2048 gives 2,097,152 bytes.
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) * 1024;
  }
  // No such line, for instance without a /proc file system. The printed figure is then
  // meaningless, but no check depends on it.
  return -1;
}

// A server that streams a reply of 20 MB: the turn keeps and stores the first 4 MiB and says it was
// cut off there. (What the turn costs in memory is printed for the benchmark notes, not checked.)
TEST_F(ChatTurnTest, AHugeReplyIsCutOffAtItsBoundAndStoredWithTheNotice) {
  std::vector<std::string> chunks;
  const std::string piece(10'000, 'w');
  // 2,000 pieces of 10,000 bytes make 20,000,000 bytes. The bound of 4,194,304 falls inside the
  // 420th piece, since 419 pieces hold 4,190,000, so the exact size expected below needs a cut
  // within a piece.
  for (int i = 0; i < 2'000; ++i) chunks.push_back(chunk({{"content", piece}}));
  chunks.push_back(chunk(json::object(), "stop"));
  chunks.push_back("data: [DONE]\n\n");
  fake.reply({200, "text/event-stream", std::move(chunks), false, false, {}});
  const int64_t before = peak_resident_bytes(true);
  command("send_message", turn_args("Write a lot"));
  const json complete = wait_for("chat-complete");
  wait_until_idle();
  const int64_t peak = peak_resident_bytes(false);
  std::printf("peak resident growth during a 20 MB reply: %lld MiB\n", static_cast<long long>((peak - before) >> 20));
  // The cut-off is reported in the error field of chat-complete, not as a chat-error: the turn
  // succeeded and its text is kept.
  EXPECT_EQ(complete["error"], std::string(kReplySizeNotice));
  const auto stored = db::get_message(*state->db, complete["message"]["id"].get<std::string>());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->content.size(), kMaxReplyBytes);
}

// The automatic title of a new conversation goes out only once the turn's own reply has begun, so a
// server that answers one request at a time serves the user first.
TEST_F(ChatTurnTest, TheTitleRequestFollowsTheTurnsOwnRequest) {
  fake.reply(
      {200,
       "text/event-stream",
       {chunk({{"content", "Postgres connects through a pool."}}), chunk(json::object(), "stop"), "data: [DONE]\n\n"},
       false,
       false,
       {}});
  // The second reply is meant for the title request. The replies are queued in the order in which
  // the requests are expected.
  fake.reply(llm::testing::streamed_text("Postgres connection pooling"));
  // Replaces the fixture's conversation with one whose title is empty, because the loop below
  // waits for the title to be filled in.
  conversation = db::create_conversation(*state->db, models::CreateConversationRequest{std::nullopt, ""}).id;
  command("send_message", turn_args("how do I connect postgres to my API"));
  wait_for("chat-complete");
  // The title is written by work that may still run after chat-complete, so the store is polled,
  // 600 times 50 ms or 30 seconds at most. On a timeout the loop just ends and the comparison
  // below fails.
  for (int i = 0; i < 600 && db::get_conversation(*state->db, conversation)->title.empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(db::get_conversation(*state->db, conversation)->title, "Postgres connection pooling");
  const auto requests = fake.requests();
  ASSERT_GE(requests.size(), 2u);
  // The title request is known by its prompt. Finding that prompt in the first request would mean
  // that the user's own request had to wait.
  EXPECT_EQ(requests[0].body.find("You are a title generator"), std::string::npos) << "the title went first";
  EXPECT_NE(requests[1].body.find("You are a title generator"), std::string::npos);
  const json title = requests[1].json();
  // The token limit may be sent under either of two names, so the check takes the one that is
  // there.
  EXPECT_EQ(title.contains("max_tokens") ? title["max_tokens"] : title["max_completion_tokens"], 256)
      << requests[1].body;
}

// A long conversation compacts after a turn, and the next turn continues from the summary instead of
// the old messages.
TEST_F(ChatTurnTest, ALongConversationCompactsAndTheNextTurnContinuesFromTheSummary) {
  log::LogCapture capture;
  const Database& db = *state->db;
  models::CreateProviderRequest p{"fake", "custom_openai", "k", fake.url(""), "chat_completions", {}, true};
  const std::string provider_id = db::create_provider(db, p).id;
  const std::string model_row =
      db::create_model(db, models::CreateModelRequest{.name = "m", .provider_id = provider_id, .model_id = "m"}).id;
  // Ties the stored model to the conversation as a participant.
  db::add_conversation_participant(db, {conversation, "model", model_row, "m"});
  state->capabilities = std::make_shared<CapabilitiesCache>();
  CapabilityCatalogue catalogue;
  // The key is the provider type and the model id. Both must match the rows created above, or the
  // 30,000-token window would not be found for this model.
  catalogue.entries[{"custom_openai", "m"}] = models::ModelCapabilities{.max_context_length = 30000};
  catalogue.first_provider_of_model["m"] = "custom_openai";
  state->capabilities->install(std::move(catalogue), "test");

  // 30,000 estimated tokens, over the 13,616 at which a 30,000-token window compacts.
  std::optional<std::string> parent = std::string();
  // A round is about 4,000 characters of question and 8,000 of answer, or 3,000 tokens at four
  // characters a token, so ten rounds give the 30,000. Each message has the one before it as its
  // parent, which puts all twenty on one branch.
  for (int i = 0; i < 10; ++i) {
    parent =
        db::create_message(
            db,
            {conversation, parent, "user", {}, "old question " + std::to_string(i) + " " + std::string(4000, 'q'), {}})
            .id;
    parent = db::create_message(db, {conversation, parent, "assistant", {}, std::string(8000, 'a'), {}}).id;
  }

  const auto reply = [](const std::string& text) {
    return FakeReply{200,
                     "text/event-stream",
                     {chunk({{"content", text}}), chunk(json::object(), "stop"), "data: [DONE]\n\n"},
                     false,
                     false,
                     {}};
  };
  // Queued in the order of the expected requests: the first turn's answer, the summary made after
  // that turn, and the second turn's answer.
  fake.reply(reply("noted"));
  fake.reply(reply("## Goal\nThe user asked ten old questions."));
  fake.reply(reply("continuing"));
  command("send_message", turn_args("one more"));
  wait_for("chat-complete");
  wait_until_idle();

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Compaction runs after the turn, so an idle conversation does not mean it has finished. The
  // stored record is the sign to wait for; after 20 seconds without one, the size check below
  // fails.
  while (db::list_active_compactions(db, conversation).empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto records = db::list_active_compactions(db, conversation);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].summary, "## Goal\nThe user asked ten old questions.");

  command("send_message", turn_args("and now?"));
  // The 2 asks for the second event of this name, since the first turn's chat-complete has already
  // been recorded.
  EXPECT_EQ(wait_for("chat-complete", 2)["message"]["content"], "continuing");
  wait_until_idle();
  // The turn's request: its messages' texts, whichever form the wire gives them.
  std::vector<std::string> texts;
  for (const auto& request : fake.requests()) {
    // A summary request may quote the conversation and so contain "and now?" too; its own prompt
    // gives it away. The list is cleared for each match, so the texts of the last matching request
    // remain.
    if (request.body.find("and now?") == std::string::npos ||
        request.body.find("summarization engine") != std::string::npos)
      continue;
    texts.clear();
    const json body = request.json();
    for (const auto& message : body["messages"]) {
      std::string text;
      if (message["content"].is_string()) text = message["content"];
      if (message["content"].is_array())
        for (const auto& part : message["content"]) text += part.value("text", "");
      texts.push_back(text);
    }
  }
  ASSERT_GE(texts.size(), 3u);
  const std::string projection =
      "The earlier part of this conversation was compacted. Summary of the previous context:\n\n## Goal\nThe user "
      "asked ten old questions.";
  const auto at = std::find(texts.begin(), texts.end(), projection);
  ASSERT_NE(at, texts.end()) << ::testing::PrintToString(texts).substr(0, 600);
  // Rounds 4 to 9 hold about 18,000 tokens, short of the 20,000 that are kept, so the kept part
  // reaches back into round 3 and begins with that round's question.
  const auto kept =
      std::find_if(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("old question 3 "); });
  EXPECT_EQ(kept - at, 1);  // the projection stands right before the first kept message
  // The oldest question must be gone from every message of the request, not merely moved behind
  // the summary.
  for (const auto& text : texts) EXPECT_EQ(text.find("old question 0 "), std::string::npos);
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.starts_with("old question 9 "); }));  // kept verbatim
  EXPECT_NE(texts.back().find("and now?"), std::string::npos);

  // After the second turn the newest 20,000 tokens begin inside the first kept turn, so there is
  // nowhere to cut; waiting for that run also keeps it from outliving the store.
  const std::string no_cut = fmt::format("📦 [compaction] no valid cut point for {} (single long turn)", conversation);
  const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A run that finds nowhere to cut leaves no record to poll for, so its log line is the sign that
  // it has finished. The capture was set up at the start of the test, before any turn ran.
  const auto logged_no_cut = [&] {
    for (const auto& line : capture.lines())
      if (line.message == no_cut) return true;
    return false;
  };
  while (!logged_no_cut() && std::chrono::steady_clock::now() < again)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(logged_no_cut());
  // Still the one record from the first run: the second added none and left the first active.
  EXPECT_EQ(db::list_active_compactions(db, conversation).size(), 1u);
}

TEST_F(ChatTurnTest, StopKeepsWhatStreamedAndRegenerateAnswersAgain) {
  // This reply has text but no finishing chunk, so the first turn is ended by the stop and not by
  // the model.
  fake.reply({200, "text/event-stream", {chunk({{"content", "partial"}})}, false, true, {}});
  fake.reply(
      {200, "text/event-stream", {chunk({{"content", "fresh"}}), chunk(json::object(), "stop")}, false, false, {}});
  const json user = command("send_message", turn_args("long please"));
  // Once text has arrived, the turn is certainly running and has something to keep. Without this
  // wait the stop could fall into the preparation, which ends with a null message.
  wait_for("chat-stream");
  EXPECT_EQ(command_error("send_message", turn_args("again")), std::string(kGenerationRunning));

  // True means that a running turn was stopped. The same command after the turn has ended returns
  // false, as checked further down.
  EXPECT_EQ(command("stop_generation", {{"conversationId", conversation}}), true);
  const json complete = wait_for("chat-complete");
  wait_until_idle();
  EXPECT_EQ(wait_for("generation-stopped"), json({{"conversation_id", conversation}}));
  EXPECT_EQ(complete["message"]["content"], "partial");
  // The cancelled flag belongs to a stop during preparation. Here text had streamed, so the ending
  // carries a message like that of a finished reply.
  EXPECT_FALSE(complete.contains("cancelled"));
  EXPECT_EQ(command("stop_generation", {{"conversationId", conversation}}), false);

  // A regenerate takes the usual arguments without the content, and names the reply to be answered
  // again.
  json regen = turn_args("");
  regen.erase("content");
  regen["messageId"] = complete["message"]["id"];
  EXPECT_EQ(command("regenerate_message", regen), nullptr);
  const json second = wait_for("chat-complete", 2);
  wait_until_idle();
  EXPECT_EQ(second["message"]["content"], "fresh");
  EXPECT_EQ(second["message"]["parent_id"], user["id"]);  // a sibling of the stopped reply
  // The stopped reply stays in the tree beside the new one.
  EXPECT_TRUE(db::get_message(*state->db, complete["message"]["id"].get<std::string>()));
}

TEST_F(ChatTurnTest, FailuresEndTheTurnOnceAndFreeTheConversation) {
  // An empty reply.
  fake.reply({200, "text/event-stream", {chunk(json::object(), "stop")}, false, false, {}});
  // Queued now but used later: the turn with the unknown provider fails before it sends a request,
  // so it takes no reply from the queue.
  fake.reply(FakeReply::json(401, {{"error", {{"message", "bad key"}}}}));
  command("send_message", turn_args("hi"));
  // Failures are told apart by their count: each later wait asks for the next chat-error, as the
  // earlier ones stay in the list.
  EXPECT_EQ(wait_for("chat-error")["error"], "Model returned empty response");
  wait_until_idle();

  // An agent that cannot be built.
  json args = turn_args("hi");
  args["provider"] = "nope";
  command("send_message", args);
  EXPECT_EQ(wait_for("chat-error", 2)["error"], "Failed to create agent: Unknown provider: nope");
  wait_until_idle();

  // A provider that refuses: the error reaches the user interface without internal prefixes.
  command("send_message", turn_args("hi"));
  const std::string refused = wait_for("chat-error", 3)["error"];
  // The provider's exact wording is left open. The test fixes two things: the internal prefix is
  // gone and the status code can still be read.
  EXPECT_FALSE(refused.starts_with("CompletionError: ")) << refused;
  EXPECT_NE(refused.find("401"), std::string::npos) << refused;
  wait_until_idle();

  // Without a key the placeholder went out: its refusal means the server asks for a key.
  json keyless = turn_args("hi");
  keyless.erase("apiKey");
  command("send_message", keyless);
  EXPECT_EQ(wait_for("chat-error", 4)["error"],
            "[HTTP 401] The server asks for an API key: add one in the provider's settings.");
  wait_until_idle();
  // Four turns, four endings. A turn that sent a chat-complete after its chat-error, or the error
  // twice, would make this list longer.
  EXPECT_EQ(names(), (std::vector<std::string>{"chat-error", "chat-error", "chat-error", "chat-error"}));

  // Refusals of the command itself leave no registry entry behind.
  json bad_id = turn_args("hi");
  bad_id["messageId"] = "abc";
  // A refusal at this stage is thrown by the command itself, and no chat-error event is expected
  // for it.
  EXPECT_EQ(command_error("send_message", bad_id), "Invalid message id: abc");
  json bad_sibling = turn_args("hi");
  bad_sibling["siblingOfMessageId"] = "00000000-0000-7000-8000-000000000000";
  EXPECT_EQ(command_error("send_message", bad_sibling), "Message not found: 00000000-0000-7000-8000-000000000000");
  // An entry left behind would make the next send fail as if a turn were still running.
  EXPECT_FALSE(state->active_generations->is_running(conversation));
}

TEST(ChatSendSteps, SizeLimitAndMessageIds) {
  const uint64_t limit = 200ull * 1024 * 1024;
  // The image's data, the file's text and the file's base64 all count: (limit - 10) + 4 + 6 is
  // exactly the limit, which is still allowed. The names and media types are not counted, or the
  // sum would be higher.
  std::vector<models::ImageAttachmentInput> images{{"a", std::string(limit - 10, 'A'), "image/png"}};
  std::vector<models::FileAttachmentInput> files{{"f", std::string(4, 'x'), std::string(6, 'y'), "text/plain"}};
  EXPECT_EQ(attachment_payload_bytes(images, files), limit);
  EXPECT_NO_THROW(check_attachment_size(images, files));
  // One byte over the limit is refused. The message then shows 200 MB for both figures, because
  // the single byte is lost in rounding.
  files[0].content += "!";
  try {
    check_attachment_size(images, files);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Attachments are too large to send (200 MB, limit 200 MB)."))
        << e.what();
  }

  // An id that is accepted comes back exactly as it was written, with its braces, capitals or
  // missing hyphens. With no id given a new one is made, 36 characters long like a hyphenated
  // UUID.
  EXPECT_EQ(resolve_message_id(std::string("{0190A0B0-0000-7000-8000-00000000000A}")),
            "{0190A0B0-0000-7000-8000-00000000000A}");
  EXPECT_EQ(resolve_message_id(std::string("0190a0b000007000800000000000000a")), "0190a0b000007000800000000000000a");
  EXPECT_EQ(resolve_message_id(std::nullopt).size(), 36u);
  EXPECT_THROW(resolve_message_id(std::string("abc")), Error);
}

// The run on its own: a scripted model, a tool that runs, and the stored process steps in the
// order they streamed.
class NamedTool : public llm::Tool {
 public:
  std::string name() const override { return "lookup"; }
  std::string description() const override { return "test tool"; }
  llm::Json parameters() const override { return llm::Json::object(); }
  // Ignores its input and returns a fixed text, so the stored tool output can be compared exactly.
  std::string call(const llm::ToolInput&, const runtime::CancellationToken&) override { return "found"; }
};
// Overrides nothing, so the defaults of llm::Hook decide. The test below relies on them to let the
// tool call through.
class AllowAll : public llm::Hook {};

TEST_F(ChatTurnTest, ReplyPersistenceKeepsTheStreamedOrder) {
  using llm::testing::ScriptedModel;
  using llm::testing::ScriptStep;
  llm::ToolCall call{"t1", "call-1", "lookup", json::object(), {}};
  // The script has two rounds. The first reasons, speaks and calls the tool; the second, played
  // after the tool's result, puts a think tag and the answer into one text delta.
  auto model = std::make_shared<ScriptedModel>(std::vector<std::vector<ScriptStep>>{
      {llm::ReasoningDelta{"r", "plan"}, llm::TextDelta{"Looking"}, llm::ToolCallItem{call},
       ScriptedModel::final_item("tool_calls")},
      {llm::TextDelta{"<think>why</think>Done"}, ScriptedModel::final_item("stop")}});
  auto agent = llm::AgentBuilder(model).tool(std::make_shared<NamedTool>()).hook(std::make_shared<AllowAll>()).build();
  const auto user = db::create_message(*state->db, models::CreateMessageRequest{conversation, {}, "user", {}, "q", {}});

  // The test calls run_agent_stream directly, so it fills in by hand the context, the lease and
  // the environment that a command would otherwise prepare.
  AgentStreamContext ctx;
  ctx.conversation_id = conversation;
  ctx.user_content = "q";
  ctx.user_message_id = user.id;
  ctx.model_id = "m";
  ctx.provider_type = "test";
  ctx.model_db_id = "model-row";
  ctx.mcp_tool_servers = std::make_shared<const McpToolServers>();
  auto lease = std::make_shared<GenerationRegistry::Lease>(
      GenerationRegistry::try_start(state->active_generations, conversation));
  std::vector<std::pair<std::string, json>> seen;
  const TurnEnv env{[&](std::string_view name, const json& payload) { seen.emplace_back(name, payload); },
                    AppDirs::from(app.paths())};
  run_agent_stream(env, *state, std::move(agent), {ChatMessage{"user", "q"}}, ctx, lease->token(), lease);
  // The test still holds its own reference to the lease, so the entry cannot have gone through the
  // lease's destruction: the run itself released it.
  EXPECT_FALSE(state->active_generations->is_running(conversation));
  ASSERT_EQ(seen.back().first, "chat-complete");
  const json message = seen.back().second["message"];
  // The context names "model-row" as the model's row, and the reply is stored with that row as its
  // sender.
  EXPECT_EQ(message["sender_type"], "model");
  EXPECT_EQ(message["sender_id"], "model-row");
  const std::string id = message["id"];

  const auto thinking = db::get_thinking_steps_by_message(*state->db, id);
  const auto blocks = db::get_content_blocks_by_message(*state->db, id);
  const auto calls = db::get_tool_calls_by_message(*state->db, id);
  ASSERT_EQ(calls.size(), 1u);
  // Thinking, text and tool calls are stored apart but share one numbering, which lets the
  // streamed order be rebuilt: "plan" is 0, "Looking" is 1, this call is 2.
  EXPECT_EQ(calls[0].display_order, 2);
  EXPECT_EQ(calls[0].status, "success");
  EXPECT_EQ(calls[0].tool_output, "found");
  EXPECT_EQ(calls[0].call_id, "call-1");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].display_order, 1);
  EXPECT_EQ(blocks[0].content, "Looking");
  EXPECT_EQ(blocks[1].display_order, 3);
  EXPECT_EQ(blocks[1].content, "Done");
  ASSERT_EQ(thinking.size(), 2u);
  std::map<int32_t, std::string> by_order;
  for (const auto& step : thinking) by_order[step.display_order] = step.content;
  // "why" has the same number, 3, as the text "Done": both come from the one delta of the second
  // round, split at the think tag.
  EXPECT_EQ(by_order, (std::map<int32_t, std::string>{{0, "plan"}, {3, "why"}}));
}

TEST_F(ChatTurnTest, StoredPathsOutsideTheAttachmentsFolderAreNotRead) {
  const auto user = db::create_message(*state->db, models::CreateMessageRequest{conversation, {}, "user", {}, "q", {}});
  const auto attachments = dir.path() / "data" / "attachments";
  std::filesystem::create_directories(attachments / "files");
  {
    std::ofstream(attachments / "files" / "note.txt") << "inside";
    std::ofstream(dir.path() / "secret.txt") << "outside";
  }
  // The second path climbs out of data/attachments to the secret.txt that really exists there, so
  // its absence below shows a refusal and not just a missing file.
  for (const auto& [name, path] :
       {std::pair{"note.txt", "files/note.txt"}, std::pair{"secret.txt", "../../secret.txt"}}) {
    const auto row = db::create_file_attachment(
        *state->db, models::CreateFileAttachmentRequest{name, 6, "text/plain", path, std::string(64, name[0])});
    db::link_message_attachment(*state->db, user.id, row.id, std::nullopt);
  }
  const PersistedTurn turn = load_persisted_turn(*state, attachments, user.id);
  ASSERT_EQ(turn.model_files.size(), 1u);
  EXPECT_EQ(turn.model_files[0].content, "inside");
}

// The composer's path: the PDF's text comes from the extraction command, the PDF and an image go
// with the message, and the model's request carries the text and the fitted image. A regenerate
// rebuilds the turn from storage, extracting the PDF's text again.
TEST_F(ChatTurnTest, AttachedPdfAndImageReachTheModel) {
  // The same reply twice: once for the send and once for the regenerate.
  for (int i = 0; i < 2; ++i) {
    fake.reply(
        {200, "text/event-stream", {chunk({{"content", "ok"}}), chunk(json::object(), "stop")}, false, false, {}});
  }
  // Long enough to count as a text layer (a few words read as a scanned page).
  const std::string pdf =
      agent::testing::make_pdf({"Quarterly revenue grew by twelve percent in every region, led by exports"});
  const std::string pdf_base64 = base64_encode(pdf);
  const json text = command("extract_pdf_text_from_base64", {{"base64", pdf_base64}});
  ASSERT_NE(text.get<std::string>().find("Quarterly revenue grew"), std::string::npos);

  const std::string png = agent::image_fit::encode_png_samples(std::string(2 * 2 * 3, '\x40'), 2, 2, 3);
  json args = turn_args("Summarise");
  args["files"] = json::array(
      {{{"name", "report.pdf"}, {"mimeType", "application/pdf"}, {"content", text}, {"base64", pdf_base64}}});
  // The bytes are a PNG, but mimeType says JPEG and the data URL says GIF. The checks below expect
  // PNG both in the request and in the store.
  args["images"] = json::array(
      {{{"name", "dot.png"}, {"mimeType", "image/jpeg"}, {"base64", "data:image/gif;base64," + base64_encode(png)}}});
  const json user = command("send_message", args);
  const json complete = wait_for("chat-complete");
  wait_until_idle();

  // Used for both requests. It looks at the last message, which is the user's turn, and shortens
  // the failure text because the base64 data would flood the output.
  const auto check_request = [&](const json& body) {
    const std::string last = body["messages"].back().dump();
    EXPECT_NE(last.find("Quarterly revenue grew"), std::string::npos) << last.substr(0, 2000);
    EXPECT_NE(last.find("data:image/png;base64,"), std::string::npos) << last.substr(0, 2000);
  };
  check_request(fake.last().json());
  const auto stored = db::get_message_attachments(*state->db, user["id"].get<std::string>());
  ASSERT_EQ(stored.size(), 2u);
  // The PDF's row comes first and the image's second. std::get throws if the entry is of another
  // kind, which also fails the test.
  const auto& image_row = std::get<models::FileAttachment>(stored[1]);
  EXPECT_EQ(image_row.mime_type, "image/png");  // what the content is, not what was declared
  EXPECT_TRUE(image_row.storage_path.ends_with(".png"));
  EXPECT_TRUE(std::get<models::FileAttachment>(stored[0]).storage_path.ends_with(".pdf"));
  const auto events_seen = names();
  // One update for each of the two stored attachments.
  EXPECT_EQ(std::count(events_seen.begin(), events_seen.end(), "attachment-update"), 2);

  json regen = turn_args("");
  regen.erase("content");
  regen["messageId"] = complete["message"]["id"];
  command("regenerate_message", regen);
  wait_for("chat-complete", 2);
  wait_until_idle();
  // The regenerate's arguments hold neither the PDF nor the image, so what is found here must have
  // been read back from storage.
  check_request(fake.last().json());
}

// The model asks the read tool a question about a picture; the configured vision model (another
// provider, another protocol) gets the picture and the question, and only its answer, as text,
// reaches the conversation's model.
TEST_F(ChatTurnTest, AnImageQuestionOfTheReadToolIsAnsweredByTheVisionModel) {
  FakeProvider vision;
  // In the Anthropic stream an event's name equals the type field of its data, so the helper takes
  // the name from there.
  const auto ev = [](const json& data) { return sse(data, data["type"].get<std::string>()); };
  vision.reply(
      {200,
       "text/event-stream",
       {ev({{"type", "message_start"}, {"message", {{"id", "v1"}}}}),
        ev({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}),
        ev({{"type", "content_block_delta"},
            {"index", 0},
            {"delta", {{"type", "text_delta"}, {"text", "A red dot on a white ground."}}}}),
        ev({{"type", "content_block_stop"}, {"index", 0}}),
        ev({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}}), ev({{"type", "message_stop"}})},
       false,
       false,
       {}});
  const Database& db = *state->db;
  const std::string eyes_provider =
      db::create_provider(db, {"eyes", "custom_anthropic", "vk", vision.url(""), std::nullopt, {}, true}).id;
  const std::string eyes =
      db::create_model(db, {.name = "Eyes", .provider_id = eyes_provider, .model_id = "eyes-1"}).id;
  // The setting holds the id of the model's row, not the provider's model id "eyes-1".
  db::set_setting(db, "aux_vision_model_id", eyes);

  const std::string png = agent::image_fit::encode_png_samples(std::string(32 * 32 * 3, '\x7f'), 32, 32, 3);
  const auto photo = dir.path() / "photo.png";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the read tool opens it.
  std::ofstream(photo, std::ios::binary) << png;

  const json read_args = {{"path", photo.string()}, {"question", "What colour is the dot?"}};
  // In the chat-completions protocol the arguments of a call are a string that contains JSON,
  // which is why read_args is dumped rather than nested.
  const json call = {{"index", 0},
                     {"id", "call_1"},
                     {"type", "function"},
                     {"function", {{"name", "read"}, {"arguments", read_args.dump()}}}};
  fake.reply({200,
              "text/event-stream",
              {chunk({{"tool_calls", json::array({call})}}), chunk(json::object(), "tool_calls"), "data: [DONE]\n\n"},
              false,
              false,
              {}});
  // The conversation's model is asked a second time once the tool result is there; this is its
  // final answer.
  fake.reply({200,
              "text/event-stream",
              {chunk({{"content", "It is red."}}), chunk(json::object(), "stop")},
              false,
              false,
              {}});

  command("send_message", turn_args("What is on my photo?"));
  wait_for("chat-complete");
  wait_until_idle();

  ASSERT_EQ(vision.requests().size(), 1u);
  const json asked = vision.last().json();
  EXPECT_EQ(asked["model"], "eyes-1");
  EXPECT_EQ(vision.last().header("x-api-key"), "vk");
  EXPECT_NE(asked["system"].dump().find("You analyze images on behalf of a chat assistant."), std::string::npos);
  ASSERT_EQ(asked["messages"].size(), 1u);
  const std::string question = asked["messages"][0].dump();
  EXPECT_NE(question.find("What colour is the dot?"), std::string::npos) << question;
  // Looks for the base64 of the original file, so the picture must reach the vision model byte for
  // byte; a scaled or re-encoded one would fail here.
  EXPECT_NE(question.find(base64_encode(png)), std::string::npos) << question.substr(0, 500);

  const auto requests = fake.requests();
  // The first request led to the tool call. The second carries the tool's result as its last
  // message.
  ASSERT_EQ(requests.size(), 2u);
  const json answer = requests[1].json()["messages"].back();
  EXPECT_EQ(answer["role"], "tool");
  const std::string text = answer["content"].dump();
  EXPECT_NE(text.find("(analyzed by a vision model)"), std::string::npos) << text;
  // dump() writes a line break as a backslash and an n, so the text to find needs the escaped
  // form.
  EXPECT_NE(text.find("Answer:\\nA red dot on a white ground."), std::string::npos) << text;
  EXPECT_EQ(text.find(base64_encode(png)), std::string::npos) << "the picture itself never reaches the model";
}

TEST(TurnIntake, FitsImagesAndRefusesBadBase64) {
  lumadrift::log::LogCapture capture;
  const auto logged = [&](std::string_view text) {
    for (const auto& line : capture.lines()) {
      if (line.message == text) return true;
    }
    return false;
  };
  const std::string png = agent::image_fit::encode_png_samples(std::string(3, '\x10'), 1, 1, 3);
  const std::string b64 = base64_encode(png);
  // Without its padding (or, when the encoding needs none, a character short) the text is refused.
  std::string unpadded = b64;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  if (unpadded == b64) unpadded.pop_back();
  // Three of the seven survive: "declared-jpeg", "no-type" and "plain". The others lack the base64
  // marker, do not decode, or decode to something that is not an image.
  const std::vector<models::ImageAttachmentInput> images = {
      {"declared-jpeg", "data:image/jpeg;base64," + b64, "image/gif"},
      {"no-type", "data:;base64," + b64, ""},
      {"malformed", "data:image/png," + b64, ""},
      {"capitals", "DATA:image/png;base64," + b64, ""},
      {"plain", b64, ""},
      {"unpadded", unpadded, ""},
      {"text", base64_encode(std::string_view("just words")), ""},
  };
  const auto parsed = parse_image_attachments(images);
  ASSERT_EQ(parsed.size(), 3u);
  // The type comes from the content: these three were declared as GIF, or with no type at all, and
  // hold the same PNG.
  for (const auto& image : parsed) EXPECT_EQ(image.mime_type, "image/png");
  const auto decoded = base64_decode(parsed[0].data);
  ASSERT_TRUE(decoded);
  const auto fitted = agent::image_fit::fit_image(std::string(decoded->begin(), decoded->end()));
  // The picture is 1 pixel wide, so fit_image enlarges as well as shrinks.
  EXPECT_EQ(fitted.width, 23u);
  EXPECT_TRUE(logged("🖼️  [attachment] Malformed data URL for malformed, skipping"));
  EXPECT_TRUE(logged("🖼️  [attachment] Dropping image text: unknown image format"));
  // The upper-case prefix is not taken for a data URL, so the whole text is decoded as base64 and
  // fails at its colon: byte 58, at offset 4, right after "DATA".
  EXPECT_TRUE(logged("🖼️  [attachment] Invalid base64 for capitals: Invalid byte 58, offset 4."));
  EXPECT_TRUE(parse_image_attachments({}).empty());

  const auto files = parse_file_attachments({{"a.txt", "text", std::nullopt, "text/plain"},
                                             {"b.bin", "kept", base64_encode(std::string_view("xy")), "application/x"},
                                             {"c.bin", "lost", std::string("!!"), "application/x"}});
  // The third file is dropped together with its text, because its base64 does not decode. The
  // first has no base64 at all, which is fine: it travels as text without bytes.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_FALSE(files[0].bytes);
  EXPECT_EQ(files[1].content, "kept");
  EXPECT_EQ(files[1].bytes, "xy");
}

TEST(PersistedKind, ByMediaTypeThenExtension) {
  // Letter case does not matter in the type or the extension. An image type wins over the .bin
  // ending, .DOCX counts although its media type says nothing useful, and a name such as ".hidden"
  // has no extension.
  const std::tuple<const char*, const char*, PersistedKind> cases[] = {
      {"IMAGE/PNG", "files/a.bin", PersistedKind::Image},   {"application/x", "files/a.DOCX", PersistedKind::Binary},
      {"video/mp4", "files/a.mp4", PersistedKind::Binary},  {"application/pdf", "files/a.PDF", PersistedKind::Pdf},
      {"text/csv", "files/a.csv", PersistedKind::Text},     {"text/plain", "files/noext", PersistedKind::Text},
      {"text/plain", "files/.hidden", PersistedKind::Text},
  };
  for (const auto& [mime, path, want] : cases) EXPECT_EQ(persisted_kind(mime, path), want) << mime << " " << path;
}

TEST_F(ChatTurnTest, EqualContentIsStoredOnceWithARowPerAttachment) {
  const auto first =
      db::create_message(*state->db, models::CreateMessageRequest{conversation, {}, "user", {}, "1", {}});
  const auto second =
      db::create_message(*state->db, models::CreateMessageRequest{conversation, {}, "user", {}, "2", {}});
  const AppDirs dirs = AppDirs::from(app.paths());
  // The same ten bytes arrive once as raw bytes and once as plain text.
  const std::vector<FileData> files = {{"Notes.DOCX", "", "application/x", std::string("same bytes")},
                                       {"plain", "same bytes", "text/plain", std::nullopt}};
  const auto a = store_file_attachments(*state, dirs, nullptr, files, first.id, conversation);
  const auto b = store_file_attachments(*state, dirs, nullptr, {files[0]}, second.id, conversation);
  // Results are in the order of the input files, so a[1] belongs to the text file.
  ASSERT_TRUE(a[0] && a[1] && b[0]);
  // The file stored first fixes the extension, so the plain text added after it also lives under a
  // .DOCX name.
  EXPECT_TRUE(a[0]->storage_path.ends_with(".DOCX"));
  EXPECT_EQ(a[1]->storage_path, a[0]->storage_path);  // text and bytes alike share one file
  EXPECT_EQ(b[0]->storage_path, a[0]->storage_path);
  const auto rows_a = db::get_message_attachments(*state->db, first.id);
  const auto rows_b = db::get_message_attachments(*state->db, second.id);
  ASSERT_EQ(rows_a.size(), 2u);
  ASSERT_EQ(rows_b.size(), 1u);
  // The file is shared but the rows are not: each message has an attachment row of its own.
  EXPECT_NE(std::get<models::FileAttachment>(rows_a[0]).id, std::get<models::FileAttachment>(rows_b[0]).id);

  // Reloading: both rows name the one stored ".DOCX" file, so both travel as its bytes.
  const PersistedTurn turn = load_persisted_turn(*state, get_attachments_dir(dirs), first.id);
  ASSERT_EQ(turn.model_files.size(), 2u);
  EXPECT_EQ(turn.model_files[0].bytes, "same bytes");
  EXPECT_EQ(turn.model_files[0].content, "");
}

TEST_F(ChatTurnTest, StoredLinksOutOfTheFolderAreNotFollowed) {
  const auto user = db::create_message(*state->db, models::CreateMessageRequest{conversation, {}, "user", {}, "q", {}});
  const auto attachments = get_attachments_dir(AppDirs::from(app.paths()));
  std::filesystem::create_directories(attachments / "files");
  std::ofstream(dir.path() / "secret.txt") << "outside";
  // The path "files/link.txt" looks like any stored name, so its spelling cannot give it away; it
  // has to be refused for where it leads.
  std::filesystem::create_symlink(dir.path() / "secret.txt", attachments / "files" / "link.txt");
  const auto row = db::create_file_attachment(
      *state->db,
      models::CreateFileAttachmentRequest{"link.txt", 7, "text/plain", "files/link.txt", std::string(64, 'l')});
  db::link_message_attachment(*state->db, user.id, row.id, std::nullopt);
  EXPECT_TRUE(load_persisted_turn(*state, attachments, user.id).model_files.empty());
  EXPECT_NE(
      command_error("read_file_content", {{"storagePath", "files/link.txt"}}).find("outside the attachments folder"),
      std::string::npos);
  // Here the spelling alone is enough for a refusal, so the message differs from the one for the
  // link.
  EXPECT_NE(command_error("get_attachment_url", {{"storagePath", "../x"}}).find("Invalid storage path"),
            std::string::npos);
}

TEST_F(ChatTurnTest, ParametersComeFromExactlyOneSource) {
  models::CreateModelParameterPresetRequest preset_req;
  preset_req.name = "warm";
  preset_req.temperature = 0.7;
  preset_req.additional_params = models::RawJson{R"({"seed":1})"};
  const auto preset = db::create_model_parameter_preset(*state->db, preset_req);
  // With both flags at 0 and a preset selected, the preset is the conversation's own source of
  // parameters.
  state->db->main().execute(
      "INSERT INTO conversation_settings (conversation_id, use_provider_defaults, use_custom_parameters, "
      "selected_preset_id, updated_at) VALUES (?, 0, 0, ?, '')",
      conversation, preset.id);

  models::ParameterOverrides only_top_p;
  only_top_p.top_p = 0.3;
  // The provider's defaults win over everything else: the overrides passed in the same call are
  // ignored.
  EXPECT_EQ(resolve_model_parameters(*state, conversation, std::nullopt, true, only_top_p).top_p, std::nullopt);
  const auto overridden = resolve_model_parameters(*state, conversation, std::nullopt, false, only_top_p);
  // Overrides replace the preset as a whole and are not merged with it: top_p is 0.3, while the
  // preset's temperature of 0.7 and its seed are absent.
  EXPECT_EQ(overridden.top_p, 0.3);
  EXPECT_EQ(overridden.temperature, std::nullopt);
  EXPECT_EQ(overridden.additional_params, std::nullopt);
  const auto from_preset = resolve_model_parameters(*state, conversation, std::nullopt, false, std::nullopt);
  EXPECT_EQ(from_preset.temperature, 0.7);
  ASSERT_TRUE(from_preset.additional_params);
  // Compares the parsed JSON, so spacing in the stored text does not matter.
  EXPECT_EQ(json::parse(from_preset.additional_params->text), json({{"seed", 1}}));
}

// The provider protocols the turn speaks, end to end through the driver.
TEST(ChatTurnProtocols, AnthropicAndOllamaStreamThroughTheDriver) {
  FakeProvider anthropic;
  const auto ev = [](const json& data) { return sse(data, data["type"].get<std::string>()); };
  anthropic.reply(
      {200,
       "text/event-stream",
       {ev({{"type", "message_start"}, {"message", {{"id", "m1"}}}}),
        ev({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}),
        ev({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", "Bonjour"}}}}),
        ev({{"type", "content_block_stop"}, {"index", 0}}),
        ev({{"type", "message_delta"}, {"delta", {{"stop_reason", "max_tokens"}}}}), ev({{"type", "message_stop"}})},
       false,
       false,
       {}});
  // Runs an agent through the stream driver alone, without commands, storage or events. The
  // callback returns true for each piece it is given.
  const auto drive = [](llm::Agent agent) {
    return stream_agent(std::move(agent), llm::user_text("hi"), {}, {}, "test",
                        [](std::string, StreamChunkType) { return true; });
  };
  AgentConfig config;
  config.system_prompt = "be brief";
  const ChatResponse fr =
      drive(create_provider_agent("custom_anthropic", "claude-sonnet-4-5", "key", anthropic.url(""), {}, config));
  EXPECT_EQ(fr.content, "Bonjour");
  // The model ran into its token limit. The text received so far is kept, and the notice is put
  // beside it in the error field.
  EXPECT_EQ(fr.error, std::string(kMaxTokensNotice));
  const json sent = anthropic.last().json();
  EXPECT_EQ(sent["system"], "be brief");
  // The config sets no limit, yet one is sent, because the Anthropic protocol requires max_tokens
  // in a request.
  EXPECT_EQ(sent["max_tokens"], 64000);
  EXPECT_EQ(anthropic.last().header("x-api-key"), "key");

  FakeProvider ollama;
  // Ollama streams one JSON object per line instead of server-sent events, so the line break is
  // what separates the pieces.
  const auto line = [](const json& j) { return j.dump() + "\n"; };
  ollama.reply(
      {200,
       "application/x-ndjson",
       {line({{"message", {{"role", "assistant"}, {"content", ""}, {"thinking", "hm"}}}, {"done", false}}),
        line({{"message", {{"role", "assistant"}, {"content", "Hallo"}}}, {"done", false}}),
        line({{"message", {{"role", "assistant"}, {"content", ""}}}, {"done", true}, {"done_reason", "stop"}})},
       false,
       false,
       {}});
  const ChatResponse local = drive(create_provider_agent("ollama", "llama3", "ignored", ollama.url(""), {}, {}));
  EXPECT_EQ(local.content, "Hallo");
  // The thinking field is collected apart from the content, so the reply's text stays free of it.
  EXPECT_EQ(local.thinking, "hm");
  EXPECT_EQ(ollama.last().path, "/api/chat");
  EXPECT_EQ(ollama.last().header("Authorization"), "");  // no key travels to the local server
}

}  // namespace
}  // namespace lumadrift::app
