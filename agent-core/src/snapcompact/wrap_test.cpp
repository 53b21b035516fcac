/*
 * Checks normalize, wrap and the two UTF-8 converters against fixed expected texts. The first two
 * run through tables whose failing rows print their input as UTF-8. Normalising goes through one
 * helper whose font predicate refuses every character, ASCII included.
 */
#include "agent-core/src/snapcompact/wrap.h"

#include <gtest/gtest.h>

namespace lumadrift::agent::snapcompact {
namespace {

// Fonts that draw nothing outside ASCII, so the fallbacks are exercised.
std::u32string norm(std::u32string_view text) {
  return normalize(text, [](char32_t) { return false; });
}

TEST(Normalize, CollapsesSpacesAndBreaksAndReplacesWhatNoFontDraws) {
  struct Case {
    std::u32string input;
    std::u32string output;
  };
  // In the "0;a" row an escape followed by BEL does not end the OSC sequence, so "still" is
  // swallowed too, up to the escape and backslash.
  const Case cases[] = {
      {U"a\r\nb", U"a\u2588b"},
      {U"a\n\n\nb", U"a\u2588b"},
      {U"a\n \n\tb", U"a\u2588 b"},
      {U"  x\t\ty  ", U"x y"},
      {U"\n\nx\n\n", U"x"},
      {U"x\x1B[31mred\x1B[0m", U"xred"},
      {U"\x1B]0;title\x07t", U"t"},
      {U"\x1B[1~ab", U"b"},
      {U"\x1B]0;a\x1B\x07still\x1B\\t", U"t"},
      {U"\u201Cq\u201D a \u2014 b\u2026", U"\"q\" a - b..."},
      {U"a\u00A0 b", U"a b"},
      {U"\U0001D400\u2713\U0001F600\u0627", U"A\u0627"},
      {U"a\u200Bb\u0085c", U"abc"},
      {U"\x0E"
       U"dim\x0F",
       U"\x0E"
       U"dim\x0F"},
      {U"a\u2588\u2588b", U"a\u2588\u2588b"},
      {U"", U""},
  };
  for (const auto& c : cases) EXPECT_EQ(norm(c.input), c.output) << to_utf8(c.input);
}

TEST(Wrap, BreaksAtWordsMarksAndColumns) {
  using Lines = std::vector<std::u32string>;
  struct Case {
    std::u32string input;
    size_t columns;
    bool wide_double;
    Lines lines;
  };
  // Split because a hex escape takes every hex digit after it, so "de" would join \x0E. The text
  // is six columns wide, as the markers count for nothing.
  const std::u32string dim =
      U"abc \x0E"
      U"de\x0F";
  // Five double-width characters fill 10 columns and push out the sixth; counted singly, all six
  // fit. An overlong word is cut at the column limit, and its tail "ij" still shares a line with
  // "x".
  const Case cases[] = {
      {U"a\u2588b", 10, true, {U"a", U"b"}},
      {dim, 6, true, {dim}},
      {dim,
       5,
       true,
       {U"abc",
        U"\x0E"
        U"de\x0F"}},
      {U"\u4E00\u4E01\u4E02\u4E03\u4E04\u4E05", 10, true, {U"\u4E00\u4E01\u4E02\u4E03\u4E04", U"\u4E05"}},
      {U"\u4E00\u4E01\u4E02\u4E03\u4E04\u4E05", 10, false, {U"\u4E00\u4E01\u4E02\u4E03\u4E04\u4E05"}},
      {U"ab abcdefghij x", 4, true, {U"ab", U"abcd", U"efgh", U"ij x"}},
      {U"a ", 5, true, {U"a "}},
      {U" a", 5, true, {U"a"}},
      {U"a\u2588\u2588\u2588b", 5, true, {U"a", U"b"}},
      {U"", 5, true, {}},
      {U"abc", 0, true, {U""}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap(c.input, c.columns, c.wide_double), c.lines) << to_utf8(c.input);
}

TEST(Utf8, RoundTripsAndReplacesInvalidBytes) {
  EXPECT_EQ(to_utf8(to_u32("a\xC3\xA9\xE4\xB8\x80\xF0\x9F\x98\x80")), "a\xC3\xA9\xE4\xB8\x80\xF0\x9F\x98\x80");
  // One replacement per bad byte: a stray 0xFF, then a lead byte with nothing after it.
  EXPECT_EQ(to_u32("a\xFF\xC3"), U"a\uFFFD\uFFFD");
  EXPECT_EQ(to_u32("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD") << "an encoded surrogate is not a character";
}

}  // namespace
}  // namespace lumadrift::agent::snapcompact
