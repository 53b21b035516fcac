/*
 * Pins the pruning helpers to exact results: a table of histories, oldest output first, runs
 * through `plan_prune` under the default policy, and plain tests cover elision, estimates and text
 * cutting.
 */
#include "agent-core/src/context/pruning.h"

#include <gtest/gtest.h>

namespace lumadrift::agent::context {
namespace {

std::vector<ToolOutputRef> refs(std::initializer_list<std::pair<const char*, uint64_t>> items) {
  std::vector<ToolOutputRef> out;
  for (const auto& [name, tokens] : items) out.push_back({name, tokens, false});
  return out;
}

struct PruneCase {
  const char* label;
  std::vector<ToolOutputRef> outputs;
  std::vector<bool> expected;
};
void PrintTo(const PruneCase& c, std::ostream* os) { *os << c.label; }

class PlanPruneTest : public ::testing::TestWithParam<PruneCase> {};

TEST_P(PlanPruneTest, FollowsTheDefaultPolicy) {
  EXPECT_EQ(plan_prune(GetParam().outputs, PrunePolicy::defaults()), GetParam().expected) << GetParam().label;
}

// Each pruned output saves its tokens less 8 for the notice, so 20,007 saves 19,999, one short of
// the 20,000 threshold, and stays. In the first case only the newer 15,000 counts, so the 40,000
// window is never filled.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanPruneTest,
    ::testing::Values(
        PruneCase{"oldest never counts towards the window", refs({{"a", 30000}, {"a", 15000}}), {false, false}},
        PruneCase{"all candidates pruned",
                  refs({{"a", 25000}, {"a", 25000}, {"a", 10000}, {"a", 40000}}),
                  {true, true, true, false}},
        PruneCase{"protected tool stays",
                  refs({{"ask_user", 25000}, {"a", 25000}, {"a", 10000}, {"a", 40000}}),
                  {false, true, true, false}},
        PruneCase{"savings below the threshold", refs({{"a", 20007}, {"a", 40000}}), {false, false}},
        PruneCase{"small output kept", refs({{"a", 49}, {"a", 30000}, {"a", 40000}}), {false, true, false}},
        PruneCase{"empty", {}, {}}));

TEST(PlanElideUneventful, KeepsTheNewest) {
  std::vector<ToolOutputRef> outputs(10, ToolOutputRef{"web_search", 10, true});
  const auto plan = plan_elide_uneventful(outputs, 8);
  EXPECT_EQ(plan, (std::vector<bool>{true, true, false, false, false, false, false, false, false, false}));
  // With no more outputs than `keep_recent`, the limit is 0 and nothing is elided.
  outputs.resize(8);
  EXPECT_EQ(plan_elide_uneventful(outputs, 8), std::vector<bool>(8, false));
}

TEST(PruningText, EstimatesNoticesAndUneventfulResults) {
  EXPECT_EQ(estimate_tokens(""), 0u);
  EXPECT_EQ(estimate_tokens("abcde"), 2u);
  // Four characters in eight bytes: (4 + 3) / 4 = 1, where counting bytes would give 2.
  EXPECT_EQ(estimate_tokens("äöüß"), 1u);
  EXPECT_EQ(truncation_notice(1234), "[Output truncated - ~1234 tokens]");
  EXPECT_TRUE(is_uneventful("web_search", "x **Results Found:** 0 y"));
  // The searched text has its 0 right after the space, so 10 does not match.
  EXPECT_FALSE(is_uneventful("web_search", "**Results Found:** 10"));
  EXPECT_FALSE(is_uneventful("web_fetch", "**Results Found:** 0"));
}

TEST(Ellipsize, CollapsesAndCuts) {
  const std::string text = "  a   b \n c  ";
  EXPECT_EQ(ellipsize(text, 10), "a b c");
  // Collapsed, the text has five characters; a budget of 3 keeps "a" and the space, then the
  // ellipsis.
  EXPECT_EQ(ellipsize(text, 3), "a …");
  EXPECT_EQ(ellipsize(text, 1), "…");
  EXPECT_EQ(ellipsize(text, 0), "…");
  EXPECT_EQ(ellipsize("日本語テキスト", 4), "日本語…");
  EXPECT_EQ(ellipsize("a\u3000b", 5), "a b");
}

}  // namespace
}  // namespace lumadrift::agent::context
