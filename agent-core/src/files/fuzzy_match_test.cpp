/*
 * Runs find_match on small texts held in the tests and checks the outcome it returns: a unique
 * region, a list of exact occurrences, fuzzy candidates, or a refusal to scan. Several tests hand
 * that same outcome to format_match_error and pin the message word for word, so a change of
 * wording there shows up here. The last test calls the two helpers, levenshtein_distance and
 * normalize_for_fuzzy, directly.
 */
#include "agent-core/src/files/fuzzy_match.h"

#include <gtest/gtest.h>

namespace lumadrift::agent::fuzzy_match {
namespace {

TEST(FuzzyMatch, ExactOccurrences) {
  EXPECT_FALSE(find_match("abc", "", true, 0.95).matched);
  EXPECT_EQ(format_match_error("f.txt", "", find_match("abc", "", true, 0.95), true, 95), "No match found in f.txt.\n");

  // "a\n" fills offsets 0 and 1, so "foo" starts at offset 2; offsets count from 0 and lines from
  // 1, and here both happen to be 2.
  const auto one = find_match("a\nfoo\nb", "foo", true, 0.95);
  ASSERT_TRUE(one.matched);
  EXPECT_EQ(one.matched->start, 2u);
  EXPECT_EQ(one.matched->line, 2u);

  // The count covers all seven occurrences while the list of lines stops at five, and with more
  // than one occurrence no region is picked.
  const auto seven = find_match("x\nx\nx\nx\nx\nx\nx\n", "x", true, 0.95);
  EXPECT_EQ(seven.exact_count, 7u);
  EXPECT_EQ(seven.occurrence_lines, (std::vector<size_t>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(seven.matched);
  EXPECT_EQ(format_match_error("p", "x", seven, true, 95),
            "Found 7 occurrences of the search text in p. Provide more context to make it unique.\n"
            "Occurrence lines: 1, 2, 3, 4, 5\n");
  // Occurrences do not overlap: "aa" is found at offsets 0 and 2, where overlapping hits would
  // make 3.
  EXPECT_EQ(find_match("aaaa", "aa", true, 0.95).exact_count, 2u);
}

TEST(FuzzyMatch, ToleratesIndentationWhitespaceQuotesAndDashes) {
  const std::string content = "fn main() {\n    if x {\n        call(\"a\");\n    }\n}\n";
  struct Case {
    const char* search;
  } cases[] = {
      {"if x {\n    call(\"a\");\n}"},                          // another base indentation
      {"  if x {\n      call(\"a\");\n  }"},                    // 2-column steps
      {"\tif x {\n\t\tcall(\"a\");\n\t}"},                      // tabs
      {"    if  x {   \n        call(\u201ca\u201d);\n    }"},  // runs of spaces, trailing spaces, curly quotes
  };
  // None of these searches occurs verbatim in the content, so a match can come only from the
  // tolerant comparison.
  for (const auto& c : cases) {
    const auto out = find_match(content, c.search, true, 0.95);
    ASSERT_TRUE(out.matched) << c.search;
    EXPECT_DOUBLE_EQ(out.matched->similarity, 1.0);
    EXPECT_EQ(out.matched->line, 2u);
    // The region holds the file's own text with its own indentation, not the text searched for,
    // and leaves out the line feed after the brace.
    EXPECT_EQ(out.matched->text, "    if x {\n        call(\"a\");\n    }");
    EXPECT_FALSE(out.fuzzy_candidate_count);
  }
  const auto dash = find_match("a \u2014 b\nnext\n", "a - b\nnext", true, 0.95);
  ASSERT_TRUE(dash.matched);
  const auto crlf = find_match("one\r\ntwo\r\n", "one\ntwo", true, 0.95);
  ASSERT_TRUE(crlf.matched);
  // The region ends before the last line feed, so the final "\r" still belongs to it, though it
  // costs nothing in similarity.
  EXPECT_EQ(crlf.matched->text, "one\r\ntwo\r");
  EXPECT_DOUBLE_EQ(crlf.matched->similarity, 1.0);
}

TEST(FuzzyMatch, AmbiguousAndWeakCandidates) {
  const std::string twice = "  a();\n  b();\nx\n    a();\n    b();\n";
  const auto out = find_match(twice, "a();\nb();", true, 0.95);
  EXPECT_FALSE(out.matched);
  EXPECT_EQ(out.fuzzy_candidate_count, 2u);
  ASSERT_TRUE(out.closest);
  EXPECT_EQ(out.closest->line, 1u);
  // The "b();" lines differ in indentation too, but the message shows just the first differing
  // pair.
  EXPECT_EQ(format_match_error("t", "a();\nb();", out, true, 95),
            "No exact match found in t.\n\nClosest match (100% similar) at line 1:\n  - a();\n  +   a();\n"
            "Found 2 high-confidence matches. Provide more context to make it unique.\n");

  // The same weak outcome is formatted twice below; the flag alone changes the explanation given.
  const auto weak = find_match("completely different\nlines here\n", "nothing\nalike", true, 0.95);
  EXPECT_FALSE(weak.matched);
  EXPECT_EQ(weak.fuzzy_candidate_count, 0u);
  EXPECT_NE(format_match_error("w", "nothing\nalike", weak, true, 95).find("below the 95% similarity threshold"),
            std::string::npos);
  EXPECT_NE(
      format_match_error("w", "nothing\nalike", weak, false, 95).find("Fuzzy matching is disabled for this edit."),
      std::string::npos);

  // A file of one line has no window of two lines, so there is not even a closest region.
  EXPECT_FALSE(find_match("one line", "two\nlines", true, 0.95).closest);
}

TEST(FuzzyMatch, ScanPastTheWorkBoundOffersNothing) {
  // Two lines of 50,000 characters compared cell by cell are 2.5 billion cells: past the bound at
  // the first comparison, where the scan used to go on for every window.
  const std::string line(50'000, 'a');
  const std::string content = line + "\n" + line + "\n" + line + "\n";
  // No character is shared with the file, so the exact search finds nothing and the tolerant scan
  // is reached.
  const std::string search(50'000, 'b');
  const auto out = find_match(content, search, true, 0.95);
  EXPECT_TRUE(out.fuzzy_too_large);
  EXPECT_FALSE(out.matched);
  EXPECT_FALSE(out.closest);
  EXPECT_EQ(format_match_error("big", search, out, true, 95),
            "No exact match found in big, and the file and search text are too large for a whitespace-tolerant match. "
            "Copy the text exactly as the file has it.\n");
  // Within the bound nothing changes.
  EXPECT_FALSE(find_match("short\nlines\n", "shorter", true, 0.95).fuzzy_too_large);
}

TEST(FuzzyMatch, ThresholdIsInclusiveAndPercentRoundsHalfAway) {
  // Lines score as "0|" plus their text: one substitution in ten characters gives (1 + 0.9) / 2,
  // exactly the edit tool's threshold.
  const auto out = find_match("abcdefgh\nijklmnop\n", "abcdefgh\nijklmnoX", true, 0.95);
  ASSERT_TRUE(out.matched);
  // Compared with EXPECT_EQ, not EXPECT_DOUBLE_EQ: a score one rounding step below 0.95 would miss
  // the inclusive threshold.
  EXPECT_EQ(out.matched->similarity, 0.95);
  EXPECT_FALSE(find_match("abcdefgh\nijklmnop\n", "abcdefgh\nijklmnoX", true, 0.951).matched);
  MatchOutcome shown;
  // 0.875 is exact in binary, so 87.5 is a true half; cutting off the fraction would show 87%.
  shown.closest = MatchRegion{"x", 0, 1, 0.875};
  EXPECT_NE(format_match_error("p", "y", shown, true, 95).find("(88% similar)"), std::string::npos);
}

TEST(FuzzyMatch, LevenshteinAgreesAcrossLengths) {
  // Both strings have 76 characters, and the 40-character prefixes below repeat the symmetry check
  // at a shorter length.
  const std::u32string a = U"kitten sitting on the mat with a hat and a bat and a cat, quite long indeed!";
  const std::u32string b = U"sitting kitten on the mat with a cat and a bat and a hat, quite long indeed?";
  // Two substitutions (k to s, e to i) and one added g make 3.
  EXPECT_EQ(levenshtein_distance(U"kitten", U"sitting"), 3u);
  EXPECT_EQ(levenshtein_distance(U"", U"abc"), 3u);
  EXPECT_EQ(levenshtein_distance(a, b), levenshtein_distance(b, a));
  EXPECT_EQ(levenshtein_distance(a.substr(0, 40), b.substr(0, 40)),
            levenshtein_distance(b.substr(0, 40), a.substr(0, 40)));
  EXPECT_EQ(normalize_for_fuzzy("  a \t b \u2019x\u2019  "), U"a b 'x'");
}

}  // namespace
}  // namespace lumadrift::agent::fuzzy_match
