/*
 * Runs both line splitters over tables of short texts and compares the views they return with the
 * expected lines.
 */
#include "platform/base/text_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace lumadrift {
namespace {

TEST(SplitLines, LineFeedsEndLinesAndCarriageReturnsOnlyBeforeThem) {
  struct Case {
    std::string text;
    std::vector<std::string_view> lines;
  };
  // In "a\r" no feed ends the line, so the return stays, while "\r\n" gives one empty line.
  const Case cases[] = {
      {"", {}},           {"a", {"a"}},       {"a\n", {"a"}},   {"a\r\n", {"a"}}, {"a\r\nb", {"a", "b"}},
      {"\n\n", {"", ""}}, {"a\rb", {"a\rb"}}, {"a\r", {"a\r"}}, {"\r\n", {""}},   {"a\n\nb\n", {"a", "", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << ::testing::PrintToString(c.text);
}

TEST(SplitAtLineFeeds, KeepsCarriageReturnsInTheirLines) {
  struct Case {
    std::string text;
    std::vector<std::string_view> lines;
  };
  // Here "a\r\nb\r\n" keeps both returns, where split_lines would drop them.
  const Case cases[] = {
      {"", {}}, {"a", {"a"}}, {"a\n", {"a"}}, {"a\r\nb\r\n", {"a\r", "b\r"}}, {"\n\n", {"", ""}}, {"a\r", {"a\r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_at_line_feeds(c.text), c.lines) << ::testing::PrintToString(c.text);
}

}  // namespace
}  // namespace lumadrift
