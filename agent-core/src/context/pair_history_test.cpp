/*
 * Checks that `pair_history` turns stored rows into the messages a model needs, using a shared
 * assistant row with two calls, then plain rows without any.
 */
#include "agent-core/src/context/pair_history.h"

#include <gtest/gtest.h>

namespace lumadrift::agent::context {
namespace {

// The second call has neither input nor output, so one row covers both a stored result and the
// interrupted placeholder.
HistoryRow assistant_with_calls(std::string content) {
  HistoryRow row{.role = ChatRole::Assistant, .content = std::move(content), .call_text = "looking"};
  row.reasoning = "think";
  row.tool_calls.push_back({"t1", "read", "{}", "call_0", "out 1"});
  row.tool_calls.push_back({"t2", "grep", "", "call_1", std::nullopt});
  return row;
}

TEST(PairHistory, AnswersEachCallRightAfterItsCallMessage) {
  const auto out = pair_history({assistant_with_calls("done")});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].role, ChatRole::Assistant);
  EXPECT_EQ(out[0].content, "looking");
  EXPECT_EQ(out[0].reasoning, "think");
  ASSERT_EQ(out[0].tool_calls.size(), 2u);
  EXPECT_EQ(out[0].tool_calls[1].arguments, "");
  EXPECT_EQ(out[1].content, "out 1");
  EXPECT_EQ(out[1].tool_call_id, "t1");
  EXPECT_EQ(out[1].call_id, "call_0");
  EXPECT_EQ(out[2].content, kInterruptedToolResult);
  EXPECT_EQ(out[3].content, "done");
  // Reasoning goes out with the call message and is not repeated on the closing one.
  EXPECT_FALSE(out[3].reasoning.has_value());
}

TEST(PairHistory, BlankContentGivesNoClosingMessage) {
  // U+3000 counts as white space too, which leaves the call message and its two results.
  EXPECT_EQ(pair_history({assistant_with_calls(" \n\u3000")}).size(), 3u);
}

TEST(PairHistory, PlainRowsMapOneToOne) {
  HistoryRow user{.role = ChatRole::User, .content = "q"};
  user.images.push_back({"AAAA", "image/png"});
  // Without tool calls, even a reply with empty content keeps its message.
  HistoryRow reply{.role = ChatRole::Assistant, .content = "", .reasoning = "r"};
  const auto out = pair_history({user, reply});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].images.size(), 1u);
  EXPECT_EQ(out[1].reasoning, "r");
  EXPECT_TRUE(pair_history({}).empty());
}

}  // namespace
}  // namespace lumadrift::agent::context
