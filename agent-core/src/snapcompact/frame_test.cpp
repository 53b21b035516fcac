/*
 * Checks the painters by reading single pixels out of their buffers, and the encoder by reading
 * bytes at fixed places in the PNG. The tests use the real embedded fonts, so they assert whether
 * ink lies in a cell rather than exact glyph shapes. Pixel positions come from column times cell
 * width and row times cell height.
 */
#include "agent-core/src/snapcompact/frame.h"

#include <gtest/gtest.h>

#include "agent-core/src/snapcompact/fonts.h"
#include "platform/base/error.h"

namespace lumadrift::agent::snapcompact {
namespace {

// 196 columns and 71 rows of bitmap cells; the outline geometry below has 98 of each.
constexpr FrameGeometry kBitmap{8, 22, 1568, 1568};
constexpr FrameGeometry kOutline{16, 16, 1568, 1568};

// Fits bitmap frames, with one byte a pixel; the RGB tests work out their index with a factor of
// 3.
uint8_t at(const FramePixels& f, uint32_t x, uint32_t y, uint32_t width) { return f.pixels[size_t(y) * width + x]; }

// PNG stores integers with the highest byte first. The cast to uint8_t comes first because a
// negative char would otherwise set the upper bits.
uint32_t be32(const std::string& s, size_t pos) {
  return (uint32_t(uint8_t(s[pos])) << 24) | (uint32_t(uint8_t(s[pos + 1])) << 16) |
         (uint32_t(uint8_t(s[pos + 2])) << 8) | uint8_t(s[pos + 3]);
}

TEST(BitmapFont, LoadsTheEightByThirteenFont) {
  const BitmapFont& font = bitmap_font();
  ASSERT_GT(font.glyphs.size(), 3000u) << "xfonts-base 8x13 with Unicode encoding";
  EXPECT_EQ(font.ascent, 11u);
  const Glyph& a = font.glyphs.at(U'A');
  EXPECT_EQ(a.width, 8u);
  EXPECT_EQ(a.height, 13u);
  // 13 rows with an ascent of 11 leave two below the baseline.
  EXPECT_EQ(a.y_offset, -2);
  EXPECT_EQ(font.glyphs.count(U'\u4E00'), 0u) << "no CJK in the bitmap font";
  EXPECT_NE(outline_font().glyph_index(U'\u4E00'), 0u) << "the outline font covers CJK";
}

TEST(RenderBdfFrame, SizesThePageAndPaintsInkDimmingAndBlocks) {
  EXPECT_EQ(render_bdf_frame({}, bitmap_font(), outline_font(), kBitmap).height, 64u);
  // Three rows of 16 are 48 pixels, raised to 64; the five rows below need 80 and keep them.
  EXPECT_EQ(render_bdf_frame({U"a", U"b", U"c"}, bitmap_font(), outline_font(), {16, 16, 1568, 1568}).height, 64u);
  EXPECT_EQ(
      render_bdf_frame({U"a", U"b", U"c", U"d", U"e"}, bitmap_font(), outline_font(), {16, 16, 1568, 1568}).height,
      80u);

  // The dim marks take no cell: the blocks are in columns 0 and 1, the dimmed bar in column 2 (x
  // from 16) and the normal bar in column 3 (x from 24).
  const FramePixels f = render_bdf_frame({U"\u2588\x0E"
                                          U"\u2588|\x0F|",
                                          U"|"},
                                         bitmap_font(), outline_font(), kBitmap);
  EXPECT_EQ(f.height, 64u);
  EXPECT_EQ(at(f, 0, 0, 1568), kInk);
  EXPECT_EQ(at(f, 7, 21, 1568), kInk) << "a block fills the whole 22-pixel cell";
  EXPECT_EQ(at(f, 8, 21, 1568), kInk) << "a block stays full ink inside dimmed text";
  bool dim = false, normal = false, row2 = false;
  // The 8x13 glyphs are drawn unscaled at the top of the 22-pixel cell, so 13 rows are enough to
  // find them.
  for (uint32_t y = 0; y < 13; ++y) {
    for (uint32_t x = 16; x < 24; ++x) dim = dim || at(f, x, y, 1568) == kDimInk;
    for (uint32_t x = 24; x < 32; ++x) normal = normal || at(f, x, y, 1568) == kInk;
    for (uint32_t x = 0; x < 8; ++x) row2 = row2 || at(f, x, 22 + y, 1568) == kInk;
  }
  EXPECT_TRUE(dim && normal && row2);
}

TEST(RenderBdfFrame, WideAndMissingCharacters) {
  const BitmapFont& font = bitmap_font();
  // A wide character that needs the last column and one more ends the line.
  std::u32string line(195, U' ');
  line += U'\u4E00';
  const FramePixels f = render_bdf_frame({line, U"\U0001F600"}, font, outline_font(), kBitmap);
  // Column 195, the last, starts at pixel 1560 and must stay paper.
  for (uint32_t x = 195 * 8; x < 1568; ++x) {
    for (uint32_t y = 0; y < 22; ++y) ASSERT_EQ(at(f, x, y, 1568), 0) << x << "," << y;
  }
  // An emoji is in neither font: the "?" glyph stands in, exactly as the bitmap "?" draws.
  const FramePixels q = render_bdf_frame({U"?"}, font, outline_font(), kBitmap);
  for (uint32_t y = 0; y < 22; ++y) {
    // The emoji stands on the second row, 22 pixels below the "?" it is compared with.
    for (uint32_t x = 0; x < 8; ++x) ASSERT_EQ(at(f, x, 22 + y, 1568), at(q, x, y, 1568));
  }
  // A CJK ideograph comes from the outline font, in two cells.
  const FramePixels cjk = render_bdf_frame({U"\u4E00"}, font, outline_font(), kBitmap);
  size_t ink = 0;
  for (uint32_t x = 0; x < 16; ++x) {
    for (uint32_t y = 0; y < 22; ++y) ink += at(cjk, x, y, 1568) == kInk;
  }
  EXPECT_GT(ink, 0u);
}

TEST(RenderSilverFrame, DarkensByCoverageAndDims) {
  const FramePixels f = render_silver_frame({U"\u2588\x0E\u2588\u4E00", U"\u3000 "}, outline_font(), kOutline);
  ASSERT_EQ(f.pixels.size(), size_t(1568) * 64 * 3);
  EXPECT_EQ(f.pixels[0], 0);
  // The bottom left pixel of the second cell, which follows the dim mark.
  EXPECT_EQ(f.pixels[(15 * 1568 + 16) * 3], 0) << "a block is black in dimmed text too";
  uint8_t darkest = 255;
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 32; x < 48; ++x) darkest = std::min(darkest, f.pixels[(y * 1568 + x) * 3]);
  }
  // Dimmed ink takes at most 71 from 255. The third cell, x 32 to 47, holds the dimmed ideograph.
  EXPECT_GE(darkest, 184) << "dimmed ink never goes below grey 184";
  EXPECT_LT(darkest, 255);
  for (uint32_t y = 16; y < 32; ++y) {
    for (uint32_t x = 0; x < 32; ++x) ASSERT_EQ(f.pixels[(y * 1568 + x) * 3], 255) << "spaces have no ink";
  }
}

TEST(EncodePng, WritesPaletteOrRgbWithSubFilter) {
  const std::vector<uint8_t> indexed(16 * 2, 7);
  const std::string png = encode_indexed_png(indexed, 16, 2);
  ASSERT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // The 8-byte signature is followed by chunks of length, type, data and checksum. IHDR data
  // starts at 16 with width and height, then bit depth at 24 and colour type at 25 (3 palette, 2
  // RGB). Its checksum ends at 32, so the next chunk's length is at 33.
  EXPECT_EQ(be32(png, 16), 16u);
  EXPECT_EQ(be32(png, 20), 2u);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 3);
  EXPECT_EQ(png.substr(37, 4), "PLTE");
  // Ten entries of three bytes.
  EXPECT_EQ(be32(png, 33), 30u);
  EXPECT_EQ(png.find("tRNS"), std::string::npos);

  const std::string rgb = encode_rgb_png(std::vector<uint8_t>(4 * 3 * 3, 255), 4, 3);
  EXPECT_EQ(rgb[25], 2);
  EXPECT_EQ(rgb.find("PLTE"), std::string::npos);
  // A 4x3 RGB image needs 36 bytes, not 2.
  EXPECT_THROW(encode_rgb_png({1, 2}, 4, 3), Error);
  EXPECT_THROW(encode_indexed_png({}, 0, 0), Error);
}

}  // namespace
}  // namespace lumadrift::agent::snapcompact
