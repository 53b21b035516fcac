#pragma once
// The two fonts archive frames are drawn with, both compiled into the program from Debian font
// packages and loaded once per process: an 8x13 bitmap font (xfonts-base "8x13", Unicode encoding)
// and a pixel-style outline font with wide CJK coverage (fonts-unifont). Read-only after the first
// use, shared by all threads. A font that fails to load throws Error; the next use tries again.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace lumadrift::agent::snapcompact {

struct Glyph {
  std::vector<uint8_t> bitmap;  // rows top to bottom, ceil(width / 8) bytes each, MSB leftmost
  uint32_t width = 0, height = 0;
  int32_t x_offset = 0, y_offset = 0;  // lower-left corner from the origin, y upwards
};

struct BitmapFont {
  std::unordered_map<char32_t, Glyph> glyphs;
  uint32_t ascent = 11;
};

struct Rasterized {
  struct Pixel {
    int32_t x, y;
    float coverage;  // above 0.02
  };
  std::vector<Pixel> pixels;
  int32_t min_x = 0, min_y = 0, width = 0, height = 0;  // the ink box
};

class OutlineFont {
 public:
  virtual ~OutlineFont() = default;
  virtual uint32_t glyph_index(char32_t c) const = 0;  // 0: no glyph
  // The glyph scaled so that the font's ascent-to-descent span is `pixel_size` pixels; nothing for
  // a glyph without ink. Thread-safe.
  virtual std::optional<Rasterized> rasterize(uint32_t glyph, float pixel_size) const = 0;
};

const BitmapFont& bitmap_font();
const OutlineFont& outline_font();

// Either font can draw it.
bool has_glyph(char32_t c);

}  // namespace lumadrift::agent::snapcompact
