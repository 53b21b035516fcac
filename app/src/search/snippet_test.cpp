/*
 * Checks excerpts by exact output, so line choice, gaps, marks and escaping are fixed together.
 * The table-driven cases go through `build_snippet` with six parts, one context line and 120
 * bytes; the long-line test also calls the window cutter directly. Two helpers generate numbered
 * lines for inputs and expected texts.
 */
#include "app/src/search/snippet.h"

#include <map>

#include <gtest/gtest.h>

namespace lumadrift::app {
namespace {

// No line feed after the last line, as in an excerpt, unlike `numbered`, which ends each line with
// one.
std::string lines_of(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + (i < to ? "\n" : "");
  return out;
}

std::string numbered(int n, const std::map<int, std::string>& special = {}) {
  std::string out;
  for (int i = 1; i <= n; ++i) {
    auto it = special.find(i);
    out += (it != special.end() ? it->second : "line " + std::to_string(i)) + "\n";
  }
  return out;
}

TEST(Snippet, MergeRanges) {
  using R = std::vector<std::pair<size_t, size_t>>;
  EXPECT_EQ(merge_ranges({}), R{});
  // Once sorted, {0, 2}, {3, 3} and {4, 6} touch and become {0, 6}; {11, 11} lies inside {10, 12}.
  EXPECT_EQ(merge_ranges({{4, 6}, {0, 2}, {3, 3}, {10, 12}, {11, 11}}), (R{{0, 6}, {10, 12}}));
  EXPECT_EQ(merge_ranges({{0, 1}, {3, 4}}), (R{{0, 1}, {3, 4}}));
}

TEST(Snippet, LineSelection) {
  struct Case {
    std::string content;
    std::vector<std::string> terms;
    std::string expected;
  };
  // Hit lines bring one neighbour on each side: hits on 2 and 5 give 1 to 3 and 4 to 6, which
  // touch and so show no gap between them.
  for (const Case& c : {
           Case{"", {"x"}, ""},
           Case{"a\nb\nc\n", {"zzz"}, "a\nb\nc"},
           Case{numbered(10), {"zzz"}, lines_of(1, 6) + "\n..."},
           Case{numbered(6), {}, lines_of(1, 6) + "\n..."},
           Case{numbered(10, {{5, "has word"}}), {"word"}, "...\nline 4\nhas <mark>word</mark>\nline 6\n..."},
           Case{numbered(10, {{2, "word two"}, {5, "word five"}}),
                {"word"},
                "line 1\n<mark>word</mark> two\nline 3\nline 4\n<mark>word</mark> five\nline 6\n..."},
           Case{numbered(10, {{2, "alpha"}, {9, "alpha"}}),
                {"alpha"},
                "line 1\n<mark>alpha</mark>\nline 3\n...\nline 8\n<mark>alpha</mark>\n..."},
           Case{"one\nalpha\n", {"   ", "Alpha"}, "one\n<mark>Alpha</mark>"},
           Case{"one\n   \nthree", {"  "}, "one\n   \nthree"},
       }) {
    EXPECT_EQ(build_snippet(c.content, c.terms, 6, 1, 120), c.expected) << c.content;
  }
}

TEST(Snippet, CleaningAndEscaping) {
  struct Case {
    std::string content;
    std::vector<std::string> terms;
    std::string expected;
  };
  // The underscore is stripped from the text but not from the term, so "snake_case" finds no
  // match. Only the heading mark at the start of the text goes.
  for (const Case& c : {
           Case{"use **snake_case** here", {"snake_case"}, "use snakecase here"},
           Case{"see [docs](https://x.example/p) and ![pic](a.png)", {"zzz"}, "see docs and pic"},
           Case{"run `make test` now", {"make"}, "run <mark>make</mark> test now"},
           Case{"# Title\n# not a heading mark", {"zzz"}, "Title\n# not a heading mark"},
           Case{"a\r\nb\rc", {"zzz"}, "a\nb\nc"},
           Case{"x < y && z > w", {"zzz"}, "x &lt; y &amp;&amp; z &gt; w"},
           // Terms never match inside an entity or an earlier mark.
           Case{"a < b", {"lt", "mark", "<"}, "a <mark>&lt;</mark> b"},
           Case{"mark the spot", {"mark", "ark"}, "<mark>mark</mark> the spot"},
           Case{"Fish & chips", {"&", "\"q\""}, "Fish <mark>&amp;</mark> chips"},
       }) {
    EXPECT_EQ(build_snippet(c.content, c.terms, 6, 1, 120), c.expected) << c.content;
  }
}

TEST(Snippet, LongLines) {
  std::string left(130, 'a');
  std::string right(150, 'b');
  std::string line = left + " needle " + right;  // 288 bytes
  // The needle starts at byte 131, so the window is 91 to 177: 39 letters and a space before the
  // word, a space and 39 letters after.
  std::string out = build_snippet(line, {"needle"}, 6, 1, 120);
  std::string hit_expected = "...";
  hit_expected.append(39, 'a').append(" <mark>needle</mark> ").append(39, 'b').append("...");
  EXPECT_EQ(out, hit_expected);

  std::string context_line(300, 'c');
  std::string context_expected = "<mark>hit</mark> here\n";
  context_expected.append(120, 'c').append("...");
  EXPECT_EQ(build_snippet("hit here\n" + context_line, {"hit"}, 6, 1, 120), context_expected);

  // A cut never splits a character: 2-byte letters, cut at 120 bytes.
  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "é";
  EXPECT_EQ(build_snippet(wide, {"zzz"}, 6, 0, 120), wide.substr(0, 120) + "...");
  // Letters start at odd offsets here, so the one at 119 spans the limit and the cut falls back to
  // 119.
  std::string odd = "x" + wide;  // the 120th byte falls inside a letter
  EXPECT_EQ(build_snippet(odd, {"zzz"}, 6, 0, 120), odd.substr(0, 119) + "...");

  // At most three windows, each at most 40 bytes either side.
  std::string many;
  for (int i = 0; i < 5; ++i) many.append(100, 'z').append("key");
  // Keys at 100, 203 and so on give windows 60 to 143, 163 to 246 and so on, too far apart to
  // merge. The joined text is cut to 120 bytes and a gap of 3 follows, hence 123.
  std::string cut = snippet::build_line_snippet(many, {"key"}, 120);
  EXPECT_LE(cut.size(), 123u);
  EXPECT_EQ(cut.rfind("...", 0), 0u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "...");

  // Escaping happens after the cut, so an entity is never cut in half.
  std::string angles(200, '<');
  std::string escaped = build_snippet(angles, {"zzz"}, 6, 0, 120);
  std::string expected;
  for (int i = 0; i < 120; ++i) expected += "&lt;";
  EXPECT_EQ(escaped, expected + "...");
}

TEST(Snippet, CaseInsensitiveMatching) {
  // Marks carry the query's spelling, so the capitals of the second word are not kept.
  EXPECT_EQ(build_snippet("Straße ÉCOLE école", {"école"}, 6, 1, 120), "Straße <mark>école</mark> <mark>école</mark>");
  // "İ" lowers to two characters; positions stay on whole characters of the message.
  EXPECT_EQ(build_snippet("İstanbul x", {"x"}, 6, 1, 120), "İstanbul <mark>x</mark>");
}

}  // namespace
}  // namespace lumadrift::app
