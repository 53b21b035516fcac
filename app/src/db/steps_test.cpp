/*
 * Tests the step store against a real database: defaults on insert, the order of the merged list,
 * the batched read of tool calls, and what remains after a message is deleted. Each test starts
 * with a fresh assistant message held in the fixture, and some tests point that member at another
 * message midway so that the row helper writes there. Rows are made through the store where
 * possible and by raw SQL where a test needs a fixed time, an odd value or a tombstone. Expected
 * lists are chosen so that insertion order alone would give a wrong answer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/src/db/messages.h"
#include "app/src/db/steps.h"
#include "app/src/db/testing/store_fixture.h"
#include "platform/base/error.h"
#include "platform/base/uuid.h"

namespace lumadrift::app {
namespace {

using ::testing::ElementsAre;
using testing::StoreTest;

// Returns the text of the Error that `f` throws, so that a test can compare the whole message and
// not just the type. Other exception types pass through and fail the test.
std::string message_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  // A visible marker makes a missing exception show up as a readable mismatch.
  return "(no error)";
}

class StepsTest : public StoreTest {
 protected:
  void SetUp() override {
    conversation_id = conversation();
    message_id = message(conversation_id, "reply", std::nullopt, "assistant").id;
  }
  // Reduces the merged list to its kind names, which is enough to check the order as long as
  // neighbouring steps of the same kind need not be told apart.
  std::vector<std::string> merged_kinds(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& s : db::get_message_steps(db, id)) out.emplace_back(models::process_step_type(s));
    return out;
  }
  // A step row with a chosen time, for ties.
  void raw_step(const std::string& table, int display_order, const std::string& created_at) {
    // Any name other than "tool_calls" writes a content block. The row goes to the current
    // `message_id`, and its id is built from the time and the order, so the same pair may be used
    // only once per table.
    if (table == "tool_calls") {
      exec("INSERT INTO tool_calls (id, message_id, tool_name, display_order, created_at) VALUES (?, ?, 't', ?, ?)",
           "tc-" + created_at + std::to_string(display_order), message_id, display_order, created_at);
    } else {
      exec("INSERT INTO content_blocks (id, message_id, content, display_order, created_at) VALUES (?, ?, 'c', ?, ?)",
           "cb-" + created_at + std::to_string(display_order), message_id, display_order, created_at);
    }
  }
  std::string conversation_id;
  // Not constant during a test: assigning another id redirects `raw_step`.
  std::string message_id;
};

TEST_F(StepsTest, CreatesFillDefaultsAndReadBackWhatIsStored) {
  const auto t = db::create_thinking_step(db, message_id, "hmm", std::nullopt, std::nullopt);
  EXPECT_EQ(t.source, "llm");
  EXPECT_EQ(t.display_order, 0);
  EXPECT_EQ(db::get_thinking_step(db, t.id).content, "hmm");

  // Only the two fields without a usable default are given; the status, the id and the times have
  // to come from the store.
  const auto call = db::create_tool_call(db, {.message_id = message_id, .tool_name = "read"});
  EXPECT_EQ(call.status, "pending");
  EXPECT_TRUE(is_canonical_uuid(call.id));
  EXPECT_EQ(value("SELECT updated_at FROM tool_calls WHERE id = ?", call.id), call.created_at);
  // A chosen row id is kept as it is, even when it is not a UUID. The duration exceeds the 32-bit
  // maximum of 2,147,483,647, so a narrowing anywhere on the way would change it.
  const auto chosen = db::create_tool_call(db, {.id = "call-row-1",
                                                .call_id = "toolu_1",
                                                .message_id = message_id,
                                                .tool_name = "bash",
                                                .status = "success",
                                                .duration_ms = 5'000'000'000});
  EXPECT_EQ(chosen.id, "call-row-1");
  EXPECT_EQ(db::get_tool_call(db, "call-row-1").duration_ms, 5'000'000'000);
  // The same id again fails and the first row stays as it was.
  EXPECT_THROW(db::create_tool_call(db, {.id = "call-row-1", .message_id = message_id, .tool_name = "other"}), Error);
  EXPECT_EQ(db::get_tool_call(db, "call-row-1").tool_name, "bash");

  // The fields are positional: the trailing 2 is the display order and the null before it is the
  // search result id.
  const auto decision =
      db::create_search_decision(db, {message_id, "needs fresh data", true, "weather", std::nullopt, 2});
  EXPECT_TRUE(decision.search_needed);
  // Writes a value that the store's bool would not produce, to show that every nonzero number
  // reads as true.
  exec("UPDATE search_decisions SET search_needed = 2 WHERE id = ?", decision.id);
  EXPECT_TRUE(db::get_search_decision(db, decision.id).search_needed);

  // Negative orders must survive unchanged; the next test relies on -1 sorting to the front.
  const auto block = db::create_content_block(db, {message_id, "text", -1});
  EXPECT_EQ(block.display_order, -1);
  // Only tool calls stamp updated_at on insert.
  EXPECT_EQ(count("SELECT COUNT(*) FROM thinking_steps WHERE updated_at = ''") +
                count("SELECT COUNT(*) FROM search_decisions WHERE updated_at = ''") +
                count("SELECT COUNT(*) FROM content_blocks WHERE updated_at = ''"),
            3);

  // The block's message must exist: the insert is refused instead of leaving an orphan row.
  EXPECT_THROW(db::create_content_block(db, {"no-such-message", "x", 0}), Error);
}

TEST_F(StepsTest, MergedListOrdersByDisplayOrderThenTimeThenKind) {
  // Orders are handed out as 4, 0, 3, 1, 2, so neither the creation sequence nor the fixed
  // sequence of kinds matches the expected result.
  db::create_thinking_step(db, message_id, "t", std::nullopt, 4);
  db::create_search_decision(db, {message_id, "r", false, std::nullopt, std::nullopt, 0});
  db::create_tool_call(db, {.message_id = message_id, .tool_name = "x", .display_order = 3});
  // Inserted directly because steps.h offers no create function for code executions.
  exec(
      "INSERT INTO code_executions (id, message_id, language, code, display_order, created_at) VALUES ('ce', ?, 'py', "
      "'1', 1, 'now')",
      message_id);
  db::create_content_block(db, {message_id, "c", 2});
  EXPECT_THAT(merged_kinds(message_id),
              ElementsAre("search_decision", "code_execution", "content_block", "tool_call", "thinking"));

  // Ties: equal display order goes by created_at text, then by kind (tool call before content block).
  const auto other = message(conversation_id, "second reply", std::nullopt, "assistant").id;
  // Sends the rows below to a message of their own, away from the five steps above.
  message_id = other;
  // At order 7 the block is one second older, so it comes first even though tool calls win ties
  // between kinds: time counts before kind.
  raw_step("content_blocks", 7, "2026-01-01T00:00:01+00:00");
  raw_step("tool_calls", 7, "2026-01-01T00:00:02+00:00");
  // At order 8 both times are equal. The block is inserted first, yet the tool call must be listed
  // first, so kind decides and not insertion.
  raw_step("content_blocks", 8, "2026-01-01T00:00:00+00:00");
  raw_step("tool_calls", 8, "2026-01-01T00:00:00+00:00");
  // Created last and with the current time, but -1 puts it ahead of both ties.
  db::create_content_block(db, {other, "first", -1});
  EXPECT_THAT(merged_kinds(other),
              ElementsAre("content_block", "content_block", "tool_call", "tool_call", "content_block"));
}

TEST_F(StepsTest, TheCallsOfManyMessagesInOneReadAreEachMessagesOwnList) {
  const auto ids_of = [](const std::vector<models::ToolCall>& calls) {
    std::vector<std::string> ids;
    for (const auto& call : calls) ids.push_back(call.id);
    return ids;
  };
  // Saved now because `message_id` is pointed at the third reply further down.
  const std::string first = message_id;
  // The first reply's calls stored out of their display order, one of them deleted; a reply with
  // none; a third reply's calls tied on display order; a call of a message nobody asked for.
  db::create_tool_call(db, {.id = "a2", .message_id = message_id, .tool_name = "b", .display_order = 2});
  // Fills nearly every field, so that the checks at the end can tell whether the batch read
  // returns complete records and not just ids.
  db::create_tool_call(db, {.id = "a1",
                            .call_id = "toolu_a1",
                            .message_id = message_id,
                            .tool_name = "a",
                            .tool_input = R"({"x":1})",
                            .tool_output = "out",
                            .status = "success",
                            .duration_ms = 7,
                            .display_order = 1});
  // With order 0 this call would head the first reply's list if the batch read let tombstones
  // through.
  const auto gone = db::create_tool_call(db, {.message_id = message_id, .tool_name = "gone", .display_order = 0});
  exec("UPDATE tool_calls SET deleted_at = 'now' WHERE id = ?", gone.id);
  const std::string empty = message(conversation_id, "no calls", std::nullopt, "assistant").id;
  const std::string third = message(conversation_id, "third", std::nullopt, "assistant").id;
  message_id = third;
  // Both have order 5 and the later time is inserted first, so the correct list reverses the
  // insertion order.
  raw_step("tool_calls", 5, "2026-01-01T00:00:02+00:00");
  raw_step("tool_calls", 5, "2026-01-01T00:00:01+00:00");
  const std::string elsewhere = message(conversation(), "other", std::nullopt, "assistant").id;
  db::create_tool_call(db, {.message_id = elsewhere, .tool_name = "other"});

  // Asked in another sequence than the replies were created, with the one that has no calls in the
  // middle.
  const std::vector<std::string> asked = {third, empty, first};
  const auto batch = db::get_tool_calls_by_messages(db, asked);
  // Three ids are asked for but only two have live calls, and a reply without calls gets no entry,
  // not an empty list.
  EXPECT_EQ(batch.size(), 2u);
  EXPECT_FALSE(batch.contains(empty));
  EXPECT_FALSE(batch.contains(elsewhere));
  // The single-message read serves as the reference: the batch must give the same ids in the same
  // order for every reply.
  for (const auto& id : asked) {
    const auto one_by_one = db::get_tool_calls_by_message(db, id);
    const auto found = batch.find(id);
    // One branch is a temporary, so the conditional yields a new vector in both cases, a copy when
    // the entry exists. Binding it to a const reference keeps it alive until the end of the loop
    // body.
    const auto& together = found == batch.end() ? std::vector<models::ToolCall>{} : found->second;
    EXPECT_EQ(ids_of(together), ids_of(one_by_one)) << id;
  }
  // a1 has order 1 and was stored after a2, and the deleted call is missing.
  EXPECT_THAT(ids_of(batch.at(first)), ElementsAre("a1", "a2"));
  const auto& a1 = batch.at(first).front();
  EXPECT_EQ(a1.call_id, "toolu_a1");
  EXPECT_EQ(a1.tool_input, R"({"x":1})");
  EXPECT_EQ(a1.tool_output, "out");
  EXPECT_EQ(a1.status, "success");
  EXPECT_EQ(a1.duration_ms, 7);
  EXPECT_TRUE(db::get_tool_calls_by_messages(db, {}).empty());
}

TEST_F(StepsTest, StepsOfADeletedMessageAreGone) {
  const auto t = db::create_thinking_step(db, message_id, "t", std::nullopt, std::nullopt);
  // The last null is the display order, which the store turns into 0.
  const auto d = db::create_search_decision(db, {message_id, "r", false, std::nullopt, std::nullopt, std::nullopt});
  const auto c = db::create_tool_call(db, {.message_id = message_id, .tool_name = "x"});
  const auto b = db::create_content_block(db, {message_id, "c", 0});
  // Deletes from this message onward; the steps themselves are never deleted directly, so their
  // disappearance has to follow from the message's.
  db::delete_messages_from(db, conversation_id, message_id);

  // The steps exist no longer for readers: each getter reports its own kind and the id, just as
  // for an id that never existed.
  EXPECT_EQ(message_text([&] { db::get_thinking_step(db, t.id); }), "Thinking step not found: " + t.id);
  EXPECT_EQ(message_text([&] { db::get_search_decision(db, d.id); }), "Search decision not found: " + d.id);
  EXPECT_EQ(message_text([&] { db::get_tool_call(db, c.id); }), "Tool call not found: " + c.id);
  EXPECT_EQ(message_text([&] { db::get_content_block(db, b.id); }), "Content block not found: " + b.id);
  // Lists behave differently from the getters: for a deleted or unknown message they are empty and
  // throw nothing.
  EXPECT_TRUE(db::get_message_steps(db, message_id).empty());
  EXPECT_TRUE(db::get_tool_calls_by_message(db, message_id).empty());
  EXPECT_TRUE(db::get_code_executions_by_message(db, "no-such-message").empty());
}

}  // namespace
}  // namespace lumadrift::app
