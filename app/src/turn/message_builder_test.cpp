/*
 * Stores messages, tool calls, thinking steps and attachments in one conversation, then checks the
 * list that build_chat_messages makes from them. The tests call build, which adds the conversation
 * id, and compare either role and content pairs from shape or single fields by index. Index 0
 * holds the system prompt and the last element is the current user text, so replayed history
 * starts at index 1 when no compaction boundary is placed there.
 */
#include "app/src/turn/message_builder.h"

#include <gmock/gmock.h>

#include "app/src/db/attachments.h"
#include "app/src/db/compactions.h"
#include "app/src/db/messages.h"
#include "app/src/db/steps.h"
#include "app/src/turn/bash_copies.h"
#include "app/src/turn/testing/turn_fixture.h"

namespace lumadrift::app::chat {
namespace {

using ::testing::ElementsAre;

class MessageBuilderTest : public testing::TurnFixture {
 protected:
  // Initialised together with the fixture object, which GoogleTest constructs anew for each test,
  // so the tests never share a conversation.
  std::string c = conversation();

  // Passes no parent id. The tests rely on such messages following one another on the active
  // branch; a side branch is made by calling message with a parent.
  std::string msg(std::string content, std::string sender = "user") {
    return message(c, std::move(content), std::nullopt, std::move(sender)).id;
  }
  // The row id and the call id are separate arguments because a model may reuse a call id in a
  // later reply while row ids stay unique. An output of nullopt stores a call that never produced
  // a result.
  void tool_call(const std::string& message_id, std::string id, std::string call_id, std::string name,
                 std::optional<std::string> output, int32_t order) {
    models::CreateToolCallRequest req;
    req.id = std::move(id);
    req.call_id = std::move(call_id);
    req.message_id = message_id;
    req.tool_name = std::move(name);
    req.tool_input = R"({"path":"a"})";
    req.tool_output = std::move(output);
    req.display_order = order;
    db::create_tool_call(db, req);
  }
  void block(const std::string& message_id, std::string content, int32_t order) {
    db::create_content_block(db, {message_id, std::move(content), order});
  }
  // Takes the input by value so that it can fill in the conversation id, which the tests therefore
  // leave out.
  std::vector<ChatMessage> build(ChatMessagesInput input) {
    input.conversation_id = c;
    return build_chat_messages(db, input);
  }
  static std::vector<std::string> shape(const std::vector<ChatMessage>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.role + ":" + m.content);
    return out;
  }
};

TEST_F(MessageBuilderTest, ReplaysABranchWithToolCallsAfterTheCompaction) {
  const auto first = msg("old question");
  msg("old answer", "assistant");
  const auto kept = msg("question");
  // The sender "model" must come back as the role "assistant", since the expected list holds
  // "assistant:final words".
  const auto reply = msg("final words", "model");
  tool_call(reply, "tc1", "call_0", "read", "file body", 1);
  tool_call(reply, "tc2", "call_1", "grep", std::nullopt, 3);
  // The display orders interleave text, thinking and calls: text at 0, calls at 1 and 3, text at
  // 5. Only the text ahead of the calls is expected on the message that carries them; the closing
  // message shows the stored content "final words", not the block "after".
  block(reply, "Let me look. ", 0);
  block(reply, "after", 5);
  db::create_thinking_step(db, reply, "step one", std::nullopt, 0);
  db::create_thinking_step(db, reply, "step two", std::nullopt, 2);
  msg("a note", "system");
  // A reply on another branch is never replayed.
  message(c, "other branch", first, "assistant");
  // Makes the reply the active message again before the follow-up is stored, because the two
  // messages added in between would otherwise come into its history.
  db::set_active_message(db, c, reply);
  const auto current = msg("follow-up");
  // Names the question as the first message kept, so the old question and old answer give way to
  // the summary.
  db::create_compaction(db, {c, "they talked", kept, 100, "soft", std::nullopt});

  // The follow-up is already stored, so its id has to be passed; without it the text would be
  // replayed and then added again as the current message.
  const auto out = build({.current_message_id = current, .user_text = "follow-up"});
  EXPECT_THAT(shape(out),
              ElementsAre("system:" + std::string(kDefaultSystemPrompt),
                          "user:The earlier part of this conversation was compacted. Summary of the previous "
                          "context:\n\nthey talked",
                          "user:question", "assistant:Let me look. ", "tool:file body",
                          "tool:[Tool execution was interrupted before a result was produced]", "assistant:final words",
                          "user:follow-up"));
  const auto& calls = out[3];
  // Both thinking steps join with a line break on the message that carries the calls, and the
  // closing message at index 6 has no reasoning, so it is not sent twice.
  EXPECT_EQ(calls.reasoning, "step one\nstep two");
  ASSERT_EQ(calls.tool_calls.size(), 2u);
  EXPECT_EQ(calls.tool_calls[0].output, "file body");
  EXPECT_EQ(calls.tool_calls[0].arguments, R"({"path":"a"})");
  // A result is tied to its call by two ids: tool_call_id is the stored row's id and call_id is
  // the one the model gave.
  EXPECT_EQ(out[4].tool_call_id, "tc1");
  EXPECT_EQ(out[4].call_id, "call_0");
  EXPECT_EQ(out[5].call_id, "call_1");
  EXPECT_FALSE(out[6].reasoning.has_value());
}

// Both replies use call_0, so a lookup by call id alone would give one of them the other's output.
TEST_F(MessageBuilderTest, ReusedCallIdsGetTheirOwnOutputs) {
  const auto a = msg("first", "assistant");
  tool_call(a, "x-1", "call_0", "read", "first output", 0);
  msg("next");
  const auto b = msg("second", "assistant");
  tool_call(b, "x-2", "call_0", "read", "second output", 0);
  const auto out = build({.user_text = "q"});
  // Each reply with a call expands to three messages: the calls, the result and the closing text.
  // With the system prompt, the user message between them and the current text that makes 1 + 3 +
  // 1 + 3 + 1 = 9.
  ASSERT_EQ(out.size(), 9u);
  EXPECT_EQ(out[1].tool_calls[0].output, "first output");
  EXPECT_EQ(out[2].content, "first output");
  EXPECT_EQ(out[5].tool_calls[0].output, "second output");
  EXPECT_EQ(out[6].content, "second output");
}

TEST_F(MessageBuilderTest, DeletedStepsAreNotReplayed) {
  const auto a = msg("done", "assistant");
  tool_call(a, "gone", "call_0", "read", "old", 0);
  db::create_thinking_step(db, a, "hidden", std::nullopt, 0);
  // The rows stay in their tables with only deleted_at set, so reading them without that filter
  // would bring them back. With its call gone, the reply is a single plain message.
  exec("UPDATE tool_calls SET deleted_at = '2026-01-01T00:00:00Z'");
  exec("UPDATE thinking_steps SET deleted_at = '2026-01-01T00:00:00Z'");
  const auto out = build({.user_text = "q"});
  EXPECT_THAT(shape(out), ElementsAre("system:" + std::string(kDefaultSystemPrompt), "assistant:done", "user:q"));
  EXPECT_FALSE(out[1].reasoning.has_value());
}

// A boundary message would make the list five long. Both cases expect four: the system prompt, the
// two stored messages and the current text. The first compaction has nothing before its kept
// message; the second names an id that the branch lacks.
TEST_F(MessageBuilderTest, CompactionAtTheStartOrOffTheBranchIsIgnored) {
  const auto first = msg("one");
  msg("two", "assistant");
  db::create_compaction(db, {c, "s", first, 1, "soft", std::nullopt});
  EXPECT_EQ(build({.user_text = "q"}).size(), 4u);
  db::create_compaction(db, {c, "s", "not-on-branch", 1, "soft", std::nullopt});
  EXPECT_EQ(build({.user_text = "q"}).size(), 4u);
}

TEST_F(MessageBuilderTest, CountLimitKeepsTheNewest) {
  for (int i = 0; i < 10; ++i) msg("m" + std::to_string(i), i % 2 ? "assistant" : "user");
  // The limit counts replayed messages only: of m0 to m9 the last four stay, and the system prompt
  // and current text come on top. Without a limit the same history gives 1 + 10 + 1 = 12.
  auto out = build({.context_message_count = 4, .user_text = "q"});
  EXPECT_THAT(shape(out), ElementsAre("system:" + std::string(kDefaultSystemPrompt), "user:m6", "assistant:m7",
                                      "user:m8", "assistant:m9", "user:q"));
  EXPECT_TRUE(logged("📊 [message_builder] Limiting context to 4 messages (had 10)"));
  EXPECT_EQ(build({.context_message_count = 0, .user_text = "q"}).size(), 12u);
  EXPECT_EQ(build({.context_message_count = -3, .user_text = "q"}).size(), 12u);
}

TEST_F(MessageBuilderTest, WithoutHistoryOnlySystemAndCurrent) {
  msg("stored");
  const auto out = build({.user_text = "hello",
                          .user_prompt = "Be brief.",
                          .system_prompt = "sys",
                          .images = {{"a.png", "image/png", "AAAA"}},
                          .include_history = false});
  // The stored message is absent although it is on the branch, and the user prompt is set off from
  // the text by a blank line.
  EXPECT_THAT(shape(out), ElementsAre("system:sys", "user:Be brief.\n\nhello"));
  ASSERT_EQ(out[1].images.size(), 1u);
  EXPECT_EQ(out[1].images[0].mime_type, "image/png");
}

// Ten results against kUneventfulKeepRecent = 8 leaves the two oldest to be elided, so the third
// is the first to keep its text.
TEST_F(MessageBuilderTest, OldUneventfulSearchesAreElided) {
  for (int i = 0; i < 10; ++i) {
    const auto a = msg("", "assistant");
    tool_call(a, "s" + std::to_string(i), "c", "web_search", "**Results Found:** 0", 0);
  }
  const auto out = build({.user_text = "q"});
  std::vector<std::string> results;
  for (const auto& m : out)
    if (m.role == "tool") results.push_back(m.content);
  ASSERT_EQ(results.size(), 10u);
  EXPECT_EQ(results[0], "[Uneventful result elided]");
  EXPECT_EQ(results[1], "[Uneventful result elided]");
  EXPECT_EQ(results[2], "**Results Found:** 0");
}

// At four characters a token the three outputs come to 150,000 tokens. Only the newest keeps its
// text, and the older two report their own size in the placeholder.
TEST_F(MessageBuilderTest, LargeOldOutputsArePruned) {
  const std::string big(200000, 'x');  // 50,000 tokens each
  for (int i = 0; i < 3; ++i) {
    const auto a = msg("", "assistant");
    tool_call(a, "r" + std::to_string(i), "c", "read", big, 0);
  }
  const auto out = build({.user_text = "q"});
  std::vector<std::string> results;
  for (const auto& m : out)
    if (m.role == "tool") results.push_back(m.content.size() > 100 ? "big" : m.content);
  EXPECT_THAT(results, ElementsAre("[Output truncated - ~50000 tokens]", "[Output truncated - ~50000 tokens]", "big"));
}

TEST_F(MessageBuilderTest, HistoryManifestsNeedTheReadTool) {
  const auto u = msg("see attached");
  models::CreateFileAttachmentRequest f;
  f.file_name = "data.csv";
  f.file_size = 12;
  f.mime_type = "text/csv";
  f.storage_path = "files/abcdef0123456789.csv";
  f.content_hash = "abcdef0123456789";
  db::link_message_attachment(db, u, db::create_file_attachment(db, f).id, 0);

  // Index 1 is the earlier user message. Without the read tool the model could not open the file,
  // so the manifest is left out and the text stays as stored.
  EXPECT_EQ(build({.user_text = "q"})[1].content, "see attached");
  const auto out = build({.user_text = "q", .read_tool_available = true});
  EXPECT_EQ(
      out[1].content,
      "see attached\n\n" +
          render_attachment_manifest(
              {{.name = "data.csv", .mime = "text/csv", .path = "attachment://abcdef0123456789.csv", .size = 12}}));
}

}  // namespace
}  // namespace lumadrift::app::chat
