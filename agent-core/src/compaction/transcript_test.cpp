/*
 * Checks the compaction text functions against small histories built in memory, with no model or
 * storage involved. Expected values are mostly worked out by hand from the default limits and from
 * four characters per token, so changing a default, an instruction text or the elision marker
 * means updating numbers here. Both the exact wording around the prompt and the lengths of the
 * instructions are pinned.
 */
#include "agent-core/src/compaction/transcript.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace lumadrift::agent::compaction {
namespace {

using K = HistoryItemKind;

// Only the kind and length matter to the token and cut tests, so the id and the filler letter are
// fixed.
HistoryItem item(K kind, size_t chars, std::optional<std::string> tool = std::nullopt) {
  return {"m", std::string(chars, 'x'), std::move(tool), kind};
}

TEST(CompactionTranscript, TokensCountCharactersNotBytes) {
  // Rounded up item by item: 0 + 1 + 1 + 2 = 4. Rounding once over the 10 characters would give 3.
  EXPECT_EQ(total_tokens({item(K::User, 0), item(K::User, 1), item(K::User, 4), item(K::User, 5)}), 4u);
  // Five characters of two bytes each: 2 tokens, not 3.
  EXPECT_EQ(total_tokens({{"m", "ééééé", std::nullopt, K::User}}), 2u);
}

TEST(CompactionTranscript, CutPointFallsOnAnOlderUserItem) {
  struct Case {
    const char* label;
    std::vector<HistoryItem> items;
    std::optional<size_t> expected;
  };
  const std::vector<Case> cases = {
      {"empty", {}, std::nullopt},
      {"everything fits", {item(K::User, 40), item(K::Assistant, 40)}, std::nullopt},
      {"reached only at the first item", {item(K::User, 400), item(K::Assistant, 4)}, std::nullopt},
      {"only user item is the first",
       {item(K::User, 4), item(K::Assistant, 400), item(K::ToolCall, 400, "t")},
       std::nullopt},
      {"reached inside a tool turn moves back to its user item",
       {item(K::User, 400), item(K::Assistant, 400), item(K::User, 4), item(K::ToolCall, 4, "t"),
        item(K::ToolResult, 400, "t"), item(K::Assistant, 4)},
       2},
      {"reached on a user item", {item(K::User, 40), item(K::Assistant, 40), item(K::User, 400)}, 2},
  };
  // All cases keep 100 tokens, which is 400 characters in a single item. "Everything fits" has
  // only 20 tokens; the next case reaches 101, but at index 0, which can't be a cut.
  for (const auto& c : cases) EXPECT_EQ(find_cut_point(c.items, 100), c.expected) << c.label;
}

TEST(CompactionTranscript, RendersSectionsWithLimitsAndMarkers) {
  const std::vector<HistoryItem> items = {
      {"u", "  hello \n", std::nullopt, K::User},
      {"a", "call", std::nullopt, K::ToolCall},
      {"a", std::string(3000, 'r'), std::string("read"), K::ToolResult},
      {"a", std::string(10000, 'q'), std::string("ask_user"), K::ToolResult},
      {"a", "done", std::nullopt, K::Assistant},
  };
  // Default limits: a tool result over 2000 characters keeps 1200 at the head and 800 at the tail.
  const auto sections = build_transcript(items, {});
  ASSERT_EQ(sections.size(), 5u);
  EXPECT_EQ(sections[0].text, "hello");
  EXPECT_EQ(sections[1].name, "tool");
  EXPECT_EQ(sections[2].text, std::string(1200, 'r') + "[... 1000 chars elided ...]" + std::string(800, 'r'));
  // Five times the limit, yet whole, because the tool name is "ask_user".
  EXPECT_EQ(sections[3].text.size(), 10000u);

  const std::string plain = render_transcript(sections, DimMarkers::Off);
  EXPECT_TRUE(plain.starts_with("User: hello\n\nTool call (tool): call\n\nTool result (read): rrr")) << plain;
  EXPECT_TRUE(plain.ends_with("\n\nAssistant: done\n\n"));
  EXPECT_EQ(plain.find('\x0E'), std::string::npos);

  const std::string marked = render_transcript(sections, DimMarkers::On);
  // A hex escape takes in every hex digit that follows, so "\x0E" works here only because "T"
  // isn't one; a label starting with A to F would need a split literal.
  EXPECT_NE(marked.find("\x0ETool call (tool): call\x0F\n\n"), std::string::npos);
  EXPECT_NE(marked.find("\n\nTool result (ask_user): qqq"), std::string::npos);  // answers are never dimmed
  // Two openings: the nameless call and the "read" result.
  EXPECT_EQ(std::count(marked.begin(), marked.end(), '\x0E'), 2);
  EXPECT_EQ(render_transcript({}, DimMarkers::On), "");
}

TEST(CompactionTranscript, HeadTailTruncation) {
  const std::string text(5000, 'a');
  EXPECT_EQ(truncate_head_tail(text, 2000, 0.6),
            std::string(1200, 'a') + "[... 3000 chars elided ...]" + std::string(800, 'a'));
  EXPECT_EQ(truncate_head_tail(text, 5000, 0.6), text);
  // Shares outside 0 to 1 are clamped: 1.5 leaves no tail, and -1 in the next check leaves no
  // head.
  EXPECT_EQ(truncate_head_tail("abcdef", 2, 1.5), "ab[... 4 chars elided ...]");
  EXPECT_EQ(truncate_head_tail("abcdef", 2, -1), "[... 4 chars elided ...]ef");
  // Cut between characters, never inside one.
  EXPECT_EQ(truncate_head_tail("ééééé", 2, 0.5), "é[... 3 chars elided ...]é");
}

TEST(CompactionTranscript, SummaryPromptAndClamp) {
  const std::string fresh = build_summary_user_prompt(" T ", std::nullopt);
  EXPECT_TRUE(fresh.starts_with("<conversation>\nT\n</conversation>\n\nSummarize the conversation above")) << fresh;
  // The size is in bytes and catches an accidental edit anywhere in the instruction, which the
  // prefix check would miss.
  EXPECT_EQ(fresh.size(), std::string("<conversation>\nT\n</conversation>\n\n").size() + 998);

  // An empty string is not the same as no summary: the tags stay, with an empty line between them.
  const std::string update = build_summary_user_prompt("T", std::string(""));
  EXPECT_TRUE(
      update.starts_with("<previous-summary>\n\n</previous-summary>\n\n<conversation>\nT\n</conversation>\n\n"
                         "Update the existing handoff summary"))
      << update;
  EXPECT_TRUE(update.ends_with("- include mentioned repository state changes if any."));
  EXPECT_EQ(update.size(),
            std::string("<previous-summary>\n\n</previous-summary>\n\n<conversation>\nT\n</conversation>\n\n").size() +
                658);

  // Exactly at the cap nothing is cut; one character more brings the cut and the notice.
  EXPECT_EQ(clamp_summary(std::string(kSummaryMaxChars, 's')).size(), kSummaryMaxChars);
  EXPECT_EQ(clamp_summary(std::string(kSummaryMaxChars + 1, 's')),
            std::string(kSummaryMaxChars, 's') + "\n[summary clamped]");
}

}  // namespace
}  // namespace lumadrift::agent::compaction
