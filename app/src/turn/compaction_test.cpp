// The post-turn compaction against a real store and a loopback model: when it stores a record, what
// the record holds, how the next run and the next turn build on it.

#include "app/src/turn/compaction.h"

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/snapcompact/build_archive.h"
#include "app/src/db/compactions.h"
#include "app/src/db/participants.h"
#include "app/src/db/steps.h"
#include "app/src/model_catalog/capabilities.h"
#include "app/src/turn/archive_projection.h"
#include "app/src/turn/message_builder.h"
#include "app/src/turn/testing/turn_fixture.h"
#include "platform/llm/testing/fake_provider.h"

namespace lumadrift::app::chat {
namespace {

using llm::testing::FakeProvider;
using llm::testing::FakeReply;
using llm::testing::sse;
using nlohmann::json;

std::string reply_text(const std::string& text) {
  return sse({{"id", "c"}, {"choices", {{{"index", 0}, {"delta", {{"content", text}}}, {"finish_reason", nullptr}}}}}) +
         sse({{"id", "c"}, {"choices", {{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}}}}) +
         "data: [DONE]\n\n";
}

// The text of a wire message, whether the client sent its content as a string or as parts.
std::string text_of(const json& message) {
  if (message["content"].is_string()) return message["content"];
  std::string text;
  for (const auto& part : message["content"]) text += part.value("text", "");
  return text;
}

class CompactionTest : public testing::TurnFixture {
 protected:
  CompactionTest() {
    models::CreateProviderRequest p{"fake", "custom_openai", "k", fake.url(""), "chat_completions", {}, true};
    const std::string provider_id = db::create_provider(db, p).id;
    const std::string model_row = model(provider_id, "m");
    db::add_conversation_participant(db, {c, "model", model_row, "m"});
    state.db = std::make_shared<Database>(db);
    state.capabilities = std::make_shared<CapabilitiesCache>();
  }

  // The catalogue's answer for the conversation's model.
  void capabilities(int64_t window, std::optional<bool> vision) {
    CapabilityCatalogue catalogue;
    catalogue.entries[{"custom_openai", "m"}] =
        models::ModelCapabilities{.supports_vision = vision, .max_context_length = window};
    catalogue.first_provider_of_model["m"] = "custom_openai";
    state.capabilities->install(std::move(catalogue), "test");
  }

  // `turns` user/assistant pairs, each user message `chars` long and each reply twice that.
  std::vector<std::string> talk(int turns, size_t chars, char letter = 'a') {
    std::vector<std::string> users;
    for (int i = 0; i < turns; ++i) {
      users.push_back(message(c, "Q" + std::to_string(i) + " " + std::string(chars, letter)).id);
      message(c, "A" + std::to_string(i) + " " + std::string(chars * 2, letter), std::nullopt, "assistant");
    }
    return users;
  }

  std::vector<models::Compaction> records() { return db::list_active_compactions(db, c); }

  FakeProvider fake;
  std::string c = conversation();
  AppState state;
};

TEST(CompactionThreshold, WindowLessTheReserve) {
  EXPECT_EQ(compaction_threshold(128000), 108800u);
  EXPECT_EQ(compaction_threshold(100000), 83616u);
  EXPECT_EQ(compaction_threshold(10000), 0u);
}

TEST_F(CompactionTest, TheHistoryHoldsEachReplysCallsAndResultsBeforeItsText) {
  using Kind = agent::compaction::HistoryItemKind;
  const std::string q1 = message(c, "Q1").id;
  const std::string a1 = message(c, "A1", std::nullopt, "assistant").id;
  db::create_tool_call(db, {.message_id = a1, .tool_name = "bash", .tool_input = "ls", .display_order = 2});
  db::create_tool_call(
      db, {.message_id = a1, .tool_name = "read", .tool_input = "in", .tool_output = "out", .display_order = 1});
  // A reply of calls alone adds no text of its own.
  const std::string a2 = message(c, " \n", std::nullopt, "assistant").id;
  db::create_tool_call(db, {.message_id = a2, .tool_name = "grep", .tool_output = "hits"});
  const std::string q2 = message(c, "Q2").id;

  EXPECT_EQ(load_history_items(db, c), (std::vector<agent::compaction::HistoryItem>{
                                           {q1, "Q1", std::nullopt, Kind::User},
                                           {a1, "in", "read", Kind::ToolCall},
                                           {a1, "out", "read", Kind::ToolResult},
                                           {a1, "ls", "bash", Kind::ToolCall},
                                           {a1, "A1", std::nullopt, Kind::Assistant},
                                           {a2, "", "grep", Kind::ToolCall},
                                           {a2, "hits", "grep", Kind::ToolResult},
                                           {q2, "Q2", std::nullopt, Kind::User},
                                       }));
}

TEST_F(CompactionTest, SoftSummaryThenAnUpdateThatCountsOnlyWhatFollows) {
  capabilities(10000, std::nullopt);  // threshold 0: any conversation with a cut point compacts
  const auto users = talk(10, 4000);  // 3,000 tokens per turn
  fake.reply({200, "text/event-stream", {reply_text("  ## Goal\nfirst summary \n")}, false, false, {}});

  run_post_turn_compaction(state, c);
  auto stored = records();
  ASSERT_EQ(stored.size(), 1u) << ::testing::PrintToString(logged());
  EXPECT_EQ(stored[0].method, "soft");
  EXPECT_EQ(stored[0].summary, "## Goal\nfirst summary");
  EXPECT_FALSE(stored[0].archive_json);
  // 20,000 tokens stay verbatim: the last seven turns (21,000 tokens), cut at a user message.
  EXPECT_EQ(stored[0].first_kept_message_id, users[3]);
  constexpr int64_t kTurnTokens = 1001 + 2001;  // "Qn " + 4,000 and "An " + 8,000 characters
  EXPECT_EQ(stored[0].tokens_before, 10 * kTurnTokens);
  EXPECT_TRUE(
      logged(fmt::format("📦 [compaction] soft summary recorded for {} (30020 tokens before, ~6 summary tokens)", c)))
      << ::testing::PrintToString(logged());

  const json request = fake.last().json();
  ASSERT_EQ(request["messages"].size(), 2u);
  EXPECT_NE(text_of(request["messages"][0]).find("You are a summarization engine."), std::string::npos);
  const std::string prompt = text_of(request["messages"][1]);
  EXPECT_TRUE(prompt.starts_with("<conversation>\nUser: Q0 aaa")) << prompt.substr(0, 80);
  EXPECT_EQ(prompt.find("Q3 "), std::string::npos);  // the kept part is not summarised

  // The next run starts at the first kept message and carries the summary forward.
  talk(3, 4000, 'b');
  fake.reply({200, "text/event-stream", {reply_text("second summary")}, false, false, {}});
  run_post_turn_compaction(state, c);
  stored = records();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].tokens_before, 6 + 10 * kTurnTokens);  // the summary, then turns 3 to 12
  const std::string update = text_of(fake.last().json()["messages"][1]);
  EXPECT_TRUE(
      update.starts_with("<previous-summary>\n## Goal\nfirst summary\n</previous-summary>\n\n<conversation>\n"
                         "User: Q3 "))
      << update.substr(0, 120);
}

// Nobody waits on a summary, so its call may run for half an hour where other one-shot calls give
// up after two minutes: a slow local model reading a long transcript needs that long.
TEST_F(CompactionTest, TheSummaryCallMayTakeHalfAnHour) {
  capabilities(10000, std::nullopt);
  talk(10, 4000);
  fake.reply({200, "text/event-stream", {reply_text("a summary")}, false, false, {}});
  std::vector<CallLimits> limits;
  run_post_turn_compaction_inner(
      state, c, [&](const AuxModel& model, std::vector<ChatMessage> messages, const CallLimits& given) {
        limits.push_back(given);
        return provider_summary_call()(model, std::move(messages), given);
      });
  ASSERT_EQ(limits.size(), 1u);
  EXPECT_EQ(limits[0].time_limit, std::chrono::minutes(30));
  EXPECT_FALSE(limits[0].cancel);
  EXPECT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(CompactionTest, BelowTheThresholdOrWithoutACutPointNothingIsStored) {
  capabilities(40000, std::nullopt);  // threshold 23,616
  talk(7, 4000);                      // 21,000 tokens
  run_post_turn_compaction(state, c);
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(fake.requests().empty());

  // One question followed by one long turn of tool work: nowhere to cut.
  capabilities(10000, std::nullopt);
  const std::string d = conversation();
  db::add_conversation_participant(db, {d, "model", value("SELECT id FROM models LIMIT 1"), "m"});
  message(d, "do it");
  const auto reply = message(d, "done", std::nullopt, "assistant").id;
  for (int i = 0; i < 3; ++i) {
    models::CreateToolCallRequest call;
    call.message_id = reply;
    call.tool_name = "bash";
    call.tool_input = std::string(40000, 'i');
    call.display_order = i;
    db::create_tool_call(db, call);
  }
  run_post_turn_compaction(state, d);
  EXPECT_TRUE(db::list_active_compactions(db, d).empty());
  EXPECT_TRUE(logged(fmt::format("📦 [compaction] no valid cut point for {} (single long turn)", d)));
}

TEST_F(CompactionTest, FailuresStoreNothing) {
  capabilities(10000, std::nullopt);
  talk(10, 4000);

  // An empty reply would stand for the whole older conversation with nothing.
  fake.reply({200, "text/event-stream", {reply_text("  \n ")}, false, false, {}});
  run_post_turn_compaction(state, c);
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(logged(fmt::format("📦 [compaction] skipped for {}: The summary model returned an empty reply", c)))
      << ::testing::PrintToString(logged());

  // Tool calls that cannot be read are not silently left out.
  exec("ALTER TABLE tool_calls RENAME TO tool_calls_away");
  const size_t requests = fake.requests().size();
  run_post_turn_compaction(state, c);
  exec("ALTER TABLE tool_calls_away RENAME TO tool_calls");
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(fake.requests().size(), requests);
  bool reported = false;
  for (const auto& line : logged())
    reported =
        reported || (line.starts_with(fmt::format("📦 [compaction] skipped for {}: Failed to read the tool calls", c)));
  EXPECT_TRUE(reported) << ::testing::PrintToString(logged());
}

TEST_F(CompactionTest, ASecondRunWhileOneIsGoingIsSkipped) {
  capabilities(10000, std::nullopt);
  talk(10, 4000);
  // The first run's summary call hangs until the model goes away.
  fake.reply({200,
              "text/event-stream",
              {sse({{"id", "c"}, {"choices", {{{"index", 0}, {"delta", {{"content", "late"}}}}}}})},
              false,
              true,
              {}});
  std::thread first([&] { run_post_turn_compaction(state, c); });
  while (fake.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));

  run_post_turn_compaction(state, c);
  EXPECT_EQ(fake.requests().size(), 1u);
  EXPECT_TRUE(logged(fmt::format("📦 [compaction] a run for {} is still going; this one is skipped", c)));
  fake.stop();
  first.join();
  EXPECT_LE(records().size(), 1u);
}

TEST_F(CompactionTest, ImageArchivesStoreAndProjectTheWholeTranscript) {
  capabilities(10000, true);
  talk(40, 4000);
  run_post_turn_compaction(state, c);
  auto stored = records();
  ASSERT_EQ(stored.size(), 1u) << ::testing::PrintToString(logged());
  EXPECT_EQ(stored[0].method, "snapcompact");
  EXPECT_TRUE(fake.requests().empty());
  const auto first = parse_archive(*stored[0].archive_json);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->frames.empty());
  EXPECT_EQ(first->source_offset, 0u);
  EXPECT_TRUE(first->source_text.starts_with("User: Q0 ")) << first->source_text.substr(0, 40);
  EXPECT_TRUE(
      stored[0].summary.starts_with(fmt::format("Conversation history before this point was archived as {} "
                                                "bitmap frames (snapcompact)",
                                                archive_for_projection(db, stored[0])->frames.size())));

  talk(20, 4000, 'b');
  run_post_turn_compaction(state, c);
  stored = records();
  ASSERT_EQ(stored.size(), 2u) << ::testing::PrintToString(logged());
  const auto second = parse_archive(*stored[1].archive_json);
  ASSERT_TRUE(second);
  // The second record stores the whole transcript, the first record's source included, and only the
  // seven keys of the document.
  EXPECT_EQ(second->source_offset, 0u);
  EXPECT_EQ(stored[1].archive_json->find("source_offset"), std::string::npos);
  EXPECT_TRUE(second->source_text.starts_with(first->source_text + "\n\nUser: Q")) << second->source_text.substr(0, 40);

  const auto full = stored_archive(db, stored[1]);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->source_text, second->source_text);
  const auto projected = archive_for_projection(db, stored[1]);
  ASSERT_TRUE(projected);
  const auto expected = agent::snapcompact::build_archive(full->source_text, "custom_openai");
  ASSERT_TRUE(expected);
  EXPECT_EQ(projected->frames, expected->frames);
  EXPECT_FALSE(projected->frames.empty());
  EXPECT_EQ(archive_for_projection(db, stored[1]), projected);  // again, from the cache

  const ChatMessage boundary = compaction_boundary_message(db, stored[1]);
  EXPECT_EQ(boundary.images.size(), projected->frames.size());
  EXPECT_NE(boundary.content.find("<archive-head>\n"), std::string::npos);

  // The record reads alone: without the earlier record (another device that never had it) it still
  // projects the whole transcript.
  exec("UPDATE compactions SET deleted_at = created_at WHERE id = ?", stored[0].id);
  ASSERT_TRUE(stored_archive(db, stored[1]));
  EXPECT_EQ(stored_archive(db, stored[1])->source_text, second->source_text);
  EXPECT_EQ(compaction_boundary_message(db, stored[1]).images.size(), projected->frames.size());
}

}  // namespace
}  // namespace lumadrift::app::chat
