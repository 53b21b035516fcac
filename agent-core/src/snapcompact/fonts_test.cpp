#include "agent-core/src/snapcompact/fonts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace lumadrift::agent::snapcompact {
namespace {

TEST(Fonts, BothAreCompiledIn) {
  const BitmapFont& bitmap = bitmap_font();
  ASSERT_GT(bitmap.glyphs.size(), 1000u);
  EXPECT_EQ(bitmap.glyphs.at(U'A').width, 8u);
  EXPECT_EQ(bitmap.ascent, 11u);
  EXPECT_NE(outline_font().glyph_index(U'\u4E2D'), 0u);
  EXPECT_TRUE(outline_font().rasterize(outline_font().glyph_index(U'\u4E2D'), 16).has_value());
  // The program that holds the fonts names no font file to read: it works where none is installed.
  std::ifstream self("/proc/self/exe", std::ios::binary);
  std::ostringstream bytes;
  bytes << self.rdbuf();
  ASSERT_GT(bytes.str().size(), 0u);
  const std::string folder = std::string("/usr/share/") + "fonts/";
  EXPECT_EQ(bytes.str().find(folder), std::string::npos);
}

}  // namespace
}  // namespace lumadrift::agent::snapcompact
