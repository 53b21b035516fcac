/*
 * Compares the hash and the renderers with fixed outputs, then takes the anchor store through
 * recording, checking, counting and eviction. The store lives as long as the process, so its test
 * uses a file in a temporary tree, and its steps depend on what the earlier ones recorded.
 */
#include "agent-core/src/files/edit_anchor.h"

#include <gtest/gtest.h>

#include "agent-core/src/files/anchor_store.h"
#include "agent-core/src/testing/temp_tree.h"

namespace lumadrift::agent {
namespace {

TEST(ContentTag, KnownValuesAndLineEndings) {
  // With no bytes to mix in, the hash is the FNV offset basis itself, whose low 16 bits are 2325.
  EXPECT_EQ(edit_anchor::content_tag(""), "2325");
  EXPECT_EQ(edit_anchor::content_tag("abc"), "574b");
  EXPECT_EQ(edit_anchor::content_tag("a\r\nb\r\n"), edit_anchor::content_tag("a\nb\n"));
  EXPECT_NE(edit_anchor::content_tag("a\rb"), edit_anchor::content_tag("a\nb"));
  EXPECT_EQ(edit_anchor::tag_header("src/a.rs", "00ff"), "[src/a.rs#00ff]");
}

TEST(Renderers, ClipAndWindows) {
  EXPECT_EQ(edit_anchor::clip_line("abcdef", 4), "abc\u2026");
  EXPECT_EQ(edit_anchor::clip_line("abcd", 4), "abcd");
  EXPECT_EQ(edit_anchor::clip_line("x", 0), "\u2026");
  // The limit counts characters: three two-byte letters are three characters, not six.
  EXPECT_EQ(edit_anchor::clip_line("\u00e9\u00e9\u00e9", 2), "\u00e9\u2026");

  const std::string text = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
  EXPECT_EQ(edit_anchor::render_context_window(text, 5, 5, 1, 200),
            "     4\t4\n     5\t5\n     6\t6\n... (7 more lines, 10 total)");
  EXPECT_EQ(edit_anchor::render_context_window("", 1, 1, 3, 200), "");
  // The range is clamped to the two lines, and with nothing hidden there is no closing note.
  EXPECT_EQ(edit_anchor::render_context_window("a\r\nb", 0, 99, 3, 200), "     1\ta\n     2\tb");
  // Marks 2 and 4 give 1..3 and 3..5, merged into 1..5; 9 gives 8..10, and 42 lies past the end
  // and is ignored.
  EXPECT_EQ(edit_anchor::render_preview_windows(text, {2, 4, 9, 42}, 1, 80),
            "     1 | 1\n>    2 | 2\n     3 | 3\n>    4 | 4\n     5 | 5\n\n     8 | 8\n>    9 | 9\n    10 | 10");
}

TEST(AnchorStore, VerdictsNoopsAndEviction) {
  testing::TempTree tree;
  const auto file = tree.file("a.txt", "one\n");
  EXPECT_EQ(anchor_store::check_anchor(file, "one\n"), anchor_store::AnchorVerdict::NotObserved);
  EXPECT_EQ(anchor_store::record_anchor(file, "one\n"), edit_anchor::content_tag("one\n"));
  EXPECT_EQ(anchor_store::check_anchor(file, "one\r\n"), anchor_store::AnchorVerdict::Unchanged);
  // Another spelling of the same file shares the entry.
  EXPECT_EQ(anchor_store::check_anchor(tree.root / "." / "a.txt", "two\n"), anchor_store::AnchorVerdict::Changed);
  // An oversized text leaves the earlier entry alone, as the next check shows.
  EXPECT_FALSE(anchor_store::record_anchor(file, std::string(anchor_store::kMaxRecordedBytes + 1, 'x')));
  EXPECT_EQ(anchor_store::check_anchor(file, "one\n"), anchor_store::AnchorVerdict::Unchanged);

  EXPECT_EQ(anchor_store::record_noop(file, 7).attempts, 1u);
  EXPECT_FALSE(anchor_store::record_noop(file, 7).repeated);
  EXPECT_TRUE(anchor_store::record_noop(file, 7).repeated);
  EXPECT_EQ(anchor_store::record_noop(file, 8).attempts, 1u);
  anchor_store::reset_noop(file);
  EXPECT_EQ(anchor_store::record_noop(file, 8).attempts, 1u);

  // These files are never created, so their keys are the paths as given; 256 newer keys are just
  // enough to push out `file`.
  for (size_t i = 0; i < anchor_store::kCapacity; ++i)
    anchor_store::record_anchor(tree.root / ("n" + std::to_string(i)), "x");
  EXPECT_EQ(anchor_store::check_anchor(file, "one\n"), anchor_store::AnchorVerdict::NotObserved);
}

}  // namespace
}  // namespace lumadrift::agent
