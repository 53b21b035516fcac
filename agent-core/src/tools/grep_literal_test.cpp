#include "agent-core/src/tools/grep_literal.h"

#include <gtest/gtest.h>

#include <re2/re2.h>

#include <string>

#include "platform/base/ascii.h"

namespace lumadrift::agent::tools {
namespace {

// The literal must be held by every match: a wrong one makes the search miss files.
TEST(RequiredLiteral, ReadsOnlyWhatEveryMatchHolds) {
  const struct {
    const char* pattern;
    const char* literal;
  } cases[] = {
      {"needle_[0-9]+", "needle_"},
      {"fn main", "fn main"},
      {"ab?cd", "cd"},  // the optional byte leaves its run
      {"ab*", "a"},
      {"ab+c", "ab"},   // one copy required, the run ends there
      {"a*?bc", "bc"},  // laziness is not a second quantifier
      {"xy{0,3}z", "x"},
      {"xy{2,}", "xy"},
      {"x(a|b)yz", "yz"},  // alternation inside a group leaves the rest required
      {"(?:ab)?cd", "cd"},
      {"(?P<n>x)yy", "yy"},
      {"[a|(]cd", "cd"},
      {"[]|]cd", "cd"},
      {"[[:alpha:]|]cd", "cd"},
      {"\\bword\\b", "word"},
      {"\\.txt$", ".txt"},
      {"\\x41BC", "BC"},
      {"\\p{Greek}ab", "ab"},
      {"h\xc3\xa9llo", "llo"},  // non-ASCII text ends a run
      {"ab|cd", ""},
      {"(ab)|cd", ""},
      {"(?i)abc", ""},
      {"abc(?i)de", ""},
      {"\\Qa|b\\E", ""},
      {"(\\Q)\\E)ab", ""},
      {"a{", ""},
      {"", ""},
      {".*", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(required_literal(c.pattern), c.literal) << c.pattern;
    // Whatever it reads, a match of the pattern holds it.
    const RE2 re(c.pattern);
    if (!re.ok()) continue;
    const std::string samples[] = {"needle_42",
                                   "fn main",
                                   "acd",
                                   "abbbc",
                                   "bc",
                                   "xz",
                                   "xyyz",
                                   "xayz",
                                   "cd",
                                   "xyy",
                                   "|cd",
                                   "]cd",
                                   "a word.",
                                   "x.txt",
                                   "ABC",
                                   "\xce\xb1"
                                   "ab",
                                   "h\xc3\xa9llo",
                                   "ab",
                                   "ABC",
                                   "a|b",
                                   ")ab",
                                   "a{"};
    for (const auto& s : samples) {
      if (RE2::PartialMatch(s, re)) {
        EXPECT_NE(s.find(c.literal), std::string::npos) << c.pattern << " on " << s;
      }
    }
  }
}

TEST(LiteralFinder, FindsTheLiteralAnywhereAndNothingElse) {
  const LiteralFinder finder("needle_");
  EXPECT_TRUE(finder.found_in("needle_"));
  EXPECT_TRUE(finder.found_in("x needle_1"));
  EXPECT_TRUE(finder.found_in("_needle needle_"));
  EXPECT_FALSE(finder.found_in("needle"));
  EXPECT_FALSE(finder.found_in("eedle_ needl_ _needle"));
  EXPECT_FALSE(finder.found_in(""));
  const LiteralFinder repeated("aab");
  EXPECT_TRUE(repeated.found_in("aaab"));
  EXPECT_FALSE(repeated.found_in("abab"));
  EXPECT_TRUE(LiteralFinder("").found_in("anything"));
  const std::string with_nul("a\0b", 3);
  EXPECT_TRUE(LiteralFinder(with_nul).found_in(std::string("xx") + with_nul));
}

TEST(LiteralFinder, IgnoringCaseFindsEitherCaseAndLeavesNonAsciiFoldsToTheEngine) {
  const struct {
    const char* literal;
    const char* text;
    bool found;
  } cases[] = {
      {"XmlHttp", "a xmlhttp b", true},
      {"xmlhttp", "XMLHTTP", true},
      {"xmlhttp", "xMlHtTp", true},
      {"xmlhttp", "xmlhtt", false},
      {"xmlhttp", "XMLHTTQ xmlhttq", false},
      {"a_1", "A_1", true},
      {"a_1", "a-1", false},
      // "k" and "s" also match the Kelvin sign and the long s: the literal's other part is required.
      {"mask", "MA\xc5\xbfK", true},
      {"kelvin",
       "\xe2\x84\xaa"
       "ELVIN",
       true},
      {"kelvin",
       "\xe2\x84\xaa"
       "ELVIX",
       false},
      {"ks", "anything", true},  // nothing of it can be looked for
      // An upper-case hit before every lower-case one, and the other way round.
      {"q1", "Q1 q2", true},
      {"q1", "q2 Q1", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LiteralFinder(c.literal, true).found_in(c.text), c.found) << c.literal << " in " << c.text;
  EXPECT_FALSE(LiteralFinder("xmlhttp").found_in("XMLHTTP"));  // case still counts by default
}

// The literal at every offset of texts of every length around the sixteen starts sifted at once, in
// text made of its own bytes (so the chosen bytes appear everywhere), against a plain search.
TEST(LiteralFinder, AgreesWithAPlainSearchAtEveryOffset) {
  const auto lower = [](std::string t) {
    for (char& c : t) c = ascii_lower(c);
    return t;
  };
  for (const std::string literal : {"q", "ab", "needle_", "aab", "Xz9", "zzzz"}) {
    for (const bool ignore_case : {false, true}) {
      const LiteralFinder finder(literal, ignore_case);
      for (size_t size = 0; size <= 40; ++size) {
        for (size_t at = 0; at <= size; ++at) {
          std::string text(size, literal[0] == 'z' ? 'y' : literal.back());
          for (size_t k = 0; k < size; ++k)
            text[k] = literal[(k * 7 + 3) % literal.size()] == literal[0] ? 'x' : text[k];
          if (at + literal.size() <= size) {
            std::string placed = literal;
            if (ignore_case) placed[0] = ascii_upper(placed[0]);
            text.replace(at, literal.size(), placed);
          }
          const bool expected = ignore_case ? lower(text).find(lower(literal)) != std::string::npos
                                            : text.find(literal) != std::string::npos;
          EXPECT_EQ(finder.found_in(text), expected)
              << literal << " in \"" << text << "\"" << (ignore_case ? " ignoring case" : "");
        }
      }
    }
  }
}

}  // namespace
}  // namespace lumadrift::agent::tools
