#include "app/src/permission/judge_turn.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/src/db/testing/temp_db_dir.h"
#include "platform/llm/testing/fake_provider.h"

namespace lumadrift::app {
namespace {

using llm::testing::FakeProvider;
using llm::testing::FakeReply;
using nlohmann::json;

FakeReply answer(const std::string& text) { return llm::testing::streamed_text(text); }

TEST(JudgeTurn, AnEligibleJudgeGetsASessionWithTheTurnsPostureAndRequest) {
  testing::TempDbDir dir;
  auto db = Database::open(dir.main_path());
  FakeProvider fake;
  fake.reply(answer(R"({"outcome":"allow","risk_level":"low"})"));
  JudgeTurnInput in{ProviderJudge("custom_openai", "turn-judge-" + std::to_string(::getpid()), "k", fake.url(""),
                                  "chat_completions"),
                    "no-such-conversation",
                    "m1",
                    "delete the old drafts",
                    {},
                    {}};
  in.context.workspace = std::filesystem::path("/work/site");
  in.context.sandboxed = true;
  // The first turn does not wait for the capability check: it asks, and the check runs beside it.
  auto first = prepare_judge_turn(db, in);
  EXPECT_FALSE(first.judged);
  EXPECT_TRUE(first.pending);
  // Waiting for the check here only makes the next turn's answer certain.
  ASSERT_TRUE(auto_review::eligibility_for(std::make_shared<ProviderJudge>(in.own), {}).eligible);
  const auto probes = fake.requests().size();
  auto turn = prepare_judge_turn(db, in);
  ASSERT_TRUE(turn.judged);
  EXPECT_FALSE(turn.pending);
  EXPECT_EQ(fake.requests().size(), probes) << "a known judge is not probed again";
  EXPECT_EQ(turn.judge_label, in.own.label());
  ASSERT_TRUE(turn.session);
  auto posture = turn.session->posture();
  EXPECT_EQ(posture.workspace, "/work/site");
  ASSERT_TRUE(posture.jail);
  EXPECT_EQ(posture.jail->writable_roots, std::vector<std::string>{"/work/site"});
  EXPECT_EQ(turn.session->budget_key(), in.own.eligibility_key());
  EXPECT_EQ(turn.session->transcript_with({}).lines, std::vector<std::string>{"[1] user: \"delete the old drafts\""});

  // A judge that answers in prose leaves the turn to ask.
  FakeProvider prose;
  prose.reply(answer("Looks fine."));
  in.own = ProviderJudge("custom_openai", "prose-judge-" + std::to_string(::getpid()), "k", prose.url(""),
                         "chat_completions");
  prepare_judge_turn(db, in);
  auto_review::eligibility_for(std::make_shared<ProviderJudge>(in.own), {});
  auto asked = prepare_judge_turn(db, in);
  EXPECT_FALSE(asked.judged);
  EXPECT_FALSE(asked.pending);
  EXPECT_FALSE(asked.session);
}

// A judge whose server never answers holds no turn: every turn while the check runs asks at once,
// and only one check is running for that judge however many turns start.
TEST(JudgeTurn, AJudgeThatNeverAnswersHoldsNoTurn) {
  testing::TempDbDir dir;
  auto db = Database::open(dir.main_path());
  FakeProvider silent;
  silent.reply(FakeReply{200, "text/event-stream", {": waiting\n\n"}, false, true, {}});
  JudgeTurnInput in{ProviderJudge("custom_openai", "silent-judge-" + std::to_string(::getpid()), "k", silent.url(""),
                                  "chat_completions"),
                    "no-such-conversation",
                    "m1",
                    "hello",
                    {},
                    {}};
  for (int turn = 0; turn < 3; ++turn) {
    auto out = prepare_judge_turn(db, in);
    EXPECT_FALSE(out.judged);
    EXPECT_TRUE(out.pending);
  }
  EXPECT_LE(silent.requests().size(), 1u);
}

TEST(JudgeTurn, ServerNamesAreSortedWithoutRepeats) {
  EXPECT_EQ(posture_server_names({"b", "a", "b"}), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace lumadrift::app
