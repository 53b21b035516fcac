/*
 * Checks the archive builder at the sizes where its result changes: the last transcript that needs
 * no frame, the first that needs one, the last that fits whole and the first that loses text. The
 * expected figures follow from 1568 divided by the cell height, so a change of cell size or frame
 * side moves the line counts as well. The other tests call shape choice and token pricing
 * directly, without painting a frame.
 */
#include "agent-core/src/snapcompact/build_archive.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "agent-core/src/snapcompact/wrap.h"

namespace lumadrift::agent::snapcompact {
namespace {

// The last newline adds no line to the count, because normalising trims breaks at the end; n
// therefore equals the number of wrapped lines.
std::string numbered_lines(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += fmt::format("line {}\n", i);
  return out;
}

TEST(BuildArchive, KeepsHeadAndTailAsTextAndPaintsTheMiddle) {
  EXPECT_FALSE(build_archive(numbered_lines(142), "openai")) << "8x22: 71 rows a page, head and tail take 142";
  const auto one = build_archive(numbered_lines(143), "openai");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->shape, "8on22-bw");
  ASSERT_EQ(one->frames.size(), 1u);
  EXPECT_EQ(one->frames[0].width, 1568u);
  // One row of 22 pixels is raised to the minimum image height of 64.
  EXPECT_EQ(one->frames[0].height, 64u);
  EXPECT_EQ(one->chars_dropped, 0u);
  EXPECT_TRUE(one->head_text.starts_with("line 0\nline 1\n"));
  EXPECT_TRUE(one->tail_text.ends_with("line 142"));
  EXPECT_EQ(one->source_text, numbered_lines(143));

  // Rows of 16 pixels give 1568 / 16 = 98 lines a page, and head, eight frames and tail hold 10 *
  // 98 = 980.
  const auto full = build_archive(numbered_lines(980), "Anthropic");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->shape, "11on16-bw");
  ASSERT_EQ(full->frames.size(), 8u);
  EXPECT_EQ(full->frames[7].height, 1568u);
  EXPECT_EQ(full->chars_dropped, 0u);
  const auto over = build_archive(numbered_lines(981), "anthropic");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->chars_dropped, std::string("line 882").size()) << "the middle line just before the tail";
  EXPECT_EQ(*build_archive(numbered_lines(981), "anthropic"), *over) << "the same input gives the same archive";
}

TEST(ResolveShape, ChoosesByProviderScriptAndCoverage) {
  // This name matches two families; the Bedrock match has to win, whatever the letter case.
  EXPECT_EQ(billing_family("my-BEDROCK-openai"), BillingFamily::Anthropic);
  EXPECT_EQ(billing_family("OPENAI"), BillingFamily::OpenAi);
  EXPECT_EQ(billing_family("vertex-ai"), BillingFamily::Google);
  EXPECT_EQ(billing_family("ollama"), BillingFamily::Other);

  std::u32string han(30, U'a');
  han += std::u32string(10, U'\u4E2D');
  EXPECT_TRUE(cjk_heavy(han));
  EXPECT_EQ(shape_label(resolve_shape("openai", han)), "silver16-bw");
  EXPECT_FALSE(cjk_heavy(std::u32string(7, U'\u4E2D')));
  EXPECT_EQ(shape_label(resolve_shape("openai", std::u32string(7, U'\u4E2D'))), "8on22-bw");

  std::u32string emoji(90, U'a');
  emoji += std::u32string(10, U'\U0001F600');
  EXPECT_EQ(shape_label(resolve_shape("openai", emoji)), "silver16-bw");
  std::u32string late(4096, U'a');
  // The emoji are 1000 of 5096 characters, a larger share than the 10 of 100 above, yet the shape
  // stays: they come too late in the text to count.
  late += std::u32string(1000, U'\U0001F600');
  EXPECT_EQ(shape_label(resolve_shape("openai", late)), "8on22-bw");
  EXPECT_EQ(shape_label(resolve_shape("anthropic", U"  \n ")), "11on16-bw");
  EXPECT_FALSE(build_archive("  \n ", "anthropic"));
}

TEST(ArchiveTokenEstimate, PricesFramesPerFamily) {
  SnapcompactArchive a;
  EXPECT_EQ(archive_token_estimate(a, BillingFamily::OpenAi), 0u);
  a.frames = {{1568, 1568, ""}, {1568, 1562, ""}, {1568, 1568, ""}};
  EXPECT_EQ(archive_token_estimate(a, BillingFamily::Google), 3360u);
  EXPECT_EQ(archive_token_estimate(a, BillingFamily::OpenAi), 8646u);
  EXPECT_EQ(archive_token_estimate(a, BillingFamily::Anthropic), 9879u);
  EXPECT_EQ(archive_token_estimate(a, BillingFamily::Other), 9879u);
  a.frames = {{UINT64_MAX, 0, ""}, {0, 0, ""}};
  EXPECT_EQ(archive_token_estimate(a, BillingFamily::Other), 5024u)
      << "a huge frame costs the cap; an empty one nothing";
}

}  // namespace
}  // namespace lumadrift::agent::snapcompact
