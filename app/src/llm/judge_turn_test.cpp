/*
 * Runs prepare_judge_turn against a fake provider and a temporary database, once with a judge that
 * replies in JSON and once with one that replies in prose. Only the first may yield a session,
 * whose posture, budget key and transcript must match the input. A separate test covers the list
 * of server names.
 */
#include "app/src/llm/judge_turn.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/src/db/testing/temp_db_dir.h"
#include "platform/llm/testing/fake_provider.h"

namespace lumadrift::app {
namespace {

using llm::testing::FakeProvider;
using llm::testing::FakeReply;
using nlohmann::json;

// Streams the text as one chunk with a null finish_reason, then an empty delta with "stop", then
// the end marker. The text travels as a JSON string value, so quotes inside it are escaped.
FakeReply answer(const std::string& text) {
  auto chunk = [](json delta, json finish) {
    return llm::testing::sse({{"id", "c"}, {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}});
  };
  return FakeReply{200,
                   "text/event-stream",
                   {chunk({{"content", text}}, nullptr), chunk(json::object(), "stop"), "data: [DONE]\n\n"},
                   false,
                   false,
                   {}};
}

TEST(JudgeTurn, AnEligibleJudgeGetsASessionWithTheTurnsPostureAndRequest) {
  testing::TempDbDir dir;
  auto db = Database::open(dir.main_path());
  FakeProvider fake;
  fake.reply(answer(R"({"outcome":"allow","risk_level":"low"})"));
  // The process id keeps this judge's name apart from that of another test process running at the
  // same time.
  JudgeTurnInput in{ProviderJudge("custom_openai", "turn-judge-" + std::to_string(::getpid()), "k", fake.url(""),
                                  "chat_completions"),
                    "no-such-conversation",
                    "m1",
                    "delete the old drafts",
                    {},
                    {}};
  in.context.workspace = std::filesystem::path("/work/site");
  in.context.sandboxed = true;
  auto turn = prepare_judge_turn(db, in);
  ASSERT_TRUE(turn.judged);
  EXPECT_EQ(turn.judge_label, in.own.label());
  ASSERT_TRUE(turn.session);
  auto posture = turn.session->posture();
  EXPECT_EQ(posture.workspace, "/work/site");
  ASSERT_TRUE(posture.jail);
  // The workspace set above is expected to be the only writable root.
  EXPECT_EQ(posture.jail->writable_roots, std::vector<std::string>{"/work/site"});
  EXPECT_EQ(turn.session->budget_key(), in.own.eligibility_key());
  EXPECT_EQ(turn.session->transcript_with({}).lines, std::vector<std::string>{"[1] user: \"delete the old drafts\""});

  // A judge that answers in prose leaves the turn to ask.
  FakeProvider prose;
  prose.reply(answer("Looks fine."));
  // Only the judge changes; the conversation, request and context stay as in the first half.
  in.own = ProviderJudge("custom_openai", "prose-judge-" + std::to_string(::getpid()), "k", prose.url(""),
                         "chat_completions");
  auto asked = prepare_judge_turn(db, in);
  EXPECT_FALSE(asked.judged);
  EXPECT_FALSE(asked.session);
}

TEST(JudgeTurn, ServerNamesAreSortedWithoutRepeats) {
  EXPECT_EQ(posture_server_names({"b", "a", "b"}), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace lumadrift::app
