#include "platform/base/percent_encoding.h"

#include <gtest/gtest.h>

namespace lumadrift {
namespace {

TEST(PercentEncodingTest, EncodesAllButLettersDigitsAndTheKeptBytes) {
  EXPECT_EQ(percent_encode("a b/c~d\xC3\xA9%"), "a%20b%2Fc~d%C3%A9%25");
  EXPECT_EQ(percent_encode("/tmp/a b", "/-._~"), "/tmp/a%20b");
  EXPECT_EQ(percent_encode("a b+c", kUrlUnreserved, true), "a+b%2Bc");
  EXPECT_EQ(form_urlencode("x y*~=&"), "x+y*%7E%3D%26");
  EXPECT_EQ(percent_encode(std::string_view("\0", 1)), "%00");
}

TEST(PercentEncodingTest, DecodesOnlyWholeEscapes) {
  struct Case {
    std::string_view text;
    bool plus_as_space;
    std::string_view decoded;
  };
  const Case cases[] = {
      {"a%20b%2fc", false, "a b/c"}, {"%C3%A9", false, "\xC3\xA9"}, {"100%", false, "100%"},
      {"%4", false, "%4"},           {"%zz%4g", false, "%zz%4g"},   {"%%41", false, "%A"},
      {"a+b%2B", false, "a+b+"},     {"a+b%2B", true, "a b+"},      {"", true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.text, c.plus_as_space), c.decoded) << c.text;
}

}  // namespace
}  // namespace lumadrift
