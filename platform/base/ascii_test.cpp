#include "platform/base/ascii.h"

#include <cctype>
#include <cstdlib>

#include <gtest/gtest.h>

namespace lumadrift {
namespace {

// Only A-Z and a-z change case: digits, punctuation and the bytes of UTF-8 sequences pass through,
// whatever the process's locale would make of them.
TEST(AsciiTest, CaseChangesOnlyAsciiLetters) {
  const std::string text = "Straße-ÉTÉ @[`{ 09 Zz";
  EXPECT_EQ(ascii_lower(text), "straße-ÉtÉ @[`{ 09 zz");
  EXPECT_EQ(ascii_upper(text), "STRAßE-ÉTÉ @[`{ 09 ZZ");
  EXPECT_TRUE(ascii_iequals("Content-Type", "content-TYPE"));
  EXPECT_FALSE(ascii_iequals("É", "é"));
  EXPECT_FALSE(ascii_iequals("@", "`"));  // 0x40 and 0x60 differ only in the case bit
  EXPECT_FALSE(ascii_iequals("abc", "abcd"));
  EXPECT_TRUE(ascii_istarts_with("HTTPS://x", "https://"));
  EXPECT_FALSE(ascii_istarts_with("http", "https://"));
}

// Every byte value, against the set and the C locale's own tests.
TEST(AsciiTest, WhiteSpaceAndAlphanumericsAreExactlyTheCLocalesSets) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    EXPECT_EQ(is_ascii_space(c), kAsciiSpace.find(c) != std::string_view::npos) << b;
    EXPECT_EQ(is_ascii_space(c), b < 128 && std::isspace(b) != 0) << b;
    EXPECT_EQ(is_ascii_alnum(c), b < 128 && std::isalnum(b) != 0) << b;
  }
}

// Every byte value: the C locale's hex digits have their value, in either case; nothing else has one.
TEST(AsciiTest, HexDigitsOfEitherCaseAndNothingElse) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const char digit[] = {c, '\0'};
    const int expected = b < 128 && std::isxdigit(b) != 0 ? static_cast<int>(std::strtol(digit, nullptr, 16)) : -1;
    EXPECT_EQ(hex_digit_value(c), expected) << b;
  }
}

TEST(AsciiTest, TrimRemovesTheGivenBlanksAtTheEnds) {
  struct Case {
    std::string_view text, blanks, both, start, end;
  };
  const Case cases[] = {
      {" \t\r\n\v\fa b\f\v\n\r\t ", kAsciiSpace, "a b", "a b\f\v\n\r\t ", " \t\r\n\v\fa b"},
      {"", kAsciiSpace, "", "", ""},
      {" \n\t ", kAsciiSpace, "", "", ""},
      {"\xC2\xA0x\xC2\xA0", kAsciiSpace, "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
      {"\t x \r\n", " \t", "x \r\n", "x \r\n", "\t x \r\n"},
      {"//a/b//", "/", "a/b", "a/b//", "//a/b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim(c.text, c.blanks), c.both) << c.text;
    EXPECT_EQ(trim_start(c.text, c.blanks), c.start) << c.text;
    EXPECT_EQ(trim_end(c.text, c.blanks), c.end) << c.text;
  }
}

}  // namespace
}  // namespace lumadrift
