/*
 * Compares series_colors with exact hex results for both themes, and checks parse_hex and
 * rgb_to_oklch on their own. The exact colours depend on the lightness bands, chroma cap and
 * candidate order, so changing any of these can alter the expected values.
 */
#include "agent-core/src/svg_figure/color.h"

#include <gtest/gtest.h>

namespace lumadrift::agent::svg {
namespace {

using Six = std::array<std::string, 6>;

TEST(SeriesColors, SpreadsSixHuesFromTheAccentWithinTheThemeBand) {
  const Six light_default{"#1f86f6", "#dc7100", "#2aaf3d", "#e5508a", "#00a6ad", "#9352d0"};
  EXPECT_EQ(series_colors("", false), light_default);
  EXPECT_EQ(series_colors("#808080", false), light_default) << "a grey accent counts as none";
  EXPECT_EQ(series_colors("not a colour", false), light_default);
  EXPECT_EQ(series_colors("", true), (Six{"#4499ff", "#ff8500", "#68e371", "#f05b93", "#00dfe8", "#b474f4"}));
  // Red accent: hues 0 and 55 are too close to it, so the extra hue fills the sixth place.
  EXPECT_EQ(series_colors("#f00", false), (Six{"#e44d3e", "#00a6ad", "#9352d0", "#2aaf3d", "#1f86f6", "#b28d00"}));
  Six blue = light_default;
  // Only the first colour differs: the accent lends its hue, not its lightness or chroma, and the
  // other five hues come out in the same order.
  blue[0] = "#2b73e7";
  EXPECT_EQ(series_colors("#3b82f6", false), blue);
}

TEST(ParseHex, ReadsShortAndLongFormsAndIgnoresAlpha) {
  struct Case {
    const char* text;
    std::optional<std::array<double, 3>> rgb;
  };
  // In the last row the two bytes of one accented letter bring the length to five, so it is read
  // as a short form and fails on its digits.
  const Case cases[] = {
      {" #ABC ", std::array<double, 3>{170, 187, 204}},
      {"#abcz", std::array<double, 3>{170, 187, 204}},
      {"#abcd12", std::array<double, 3>{171, 205, 18}},
      {"#11223344", std::array<double, 3>{17, 34, 51}},
      {"#abcde", std::nullopt},
      {"abc", std::nullopt},
      {"#12345g", std::nullopt},
      {"#\xC3\xA9"
       "ab",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_hex(c.text);
    ASSERT_EQ(got.has_value(), c.rgb.has_value()) << c.text;
    if (got) {
      EXPECT_EQ((std::array<double, 3>{got->r, got->g, got->b}), *c.rgb) << c.text;
    }
  }
}

TEST(RgbToOklch, GivesTheHueOfPureRed) {
  const Oklch red = rgb_to_oklch({255, 0, 0});
  EXPECT_NEAR(red.l, 0.628, 0.001);
  EXPECT_NEAR(red.c, 0.2577, 0.001);
  // Less than 30 degrees from both 0 and 55, hence the two hues dropped for the red accent above.
  EXPECT_NEAR(red.h, 29.23, 0.05);
}

}  // namespace
}  // namespace lumadrift::agent::svg
