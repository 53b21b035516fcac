#pragma once
// Painting one archive page into pixels and writing it as PNG. Bitmap frames use the 8x13 bitmap
// font with outline-font fallback per glyph and one palette byte per pixel; outline frames use the
// outline font alone and RGB pixels. No margin: cell (c, r) starts at (c * cell_width,
// r * cell_height); the image is as high as the rows in use, at least min(height, 64).

#include <cstdint>
#include <string>
#include <vector>

#include "agent-core/src/snapcompact/fonts.h"

namespace lumadrift::agent::snapcompact {

struct FrameGeometry {
  uint32_t cell_width = 0, cell_height = 0;
  uint32_t width = 0, height = 0;  // the largest frame
};

struct FramePixels {
  std::vector<uint8_t> pixels;  // palette indices (bitmap) or RGB triples (outline)
  uint32_t height = 0;
};

// Palette indices of bitmap frames.
inline constexpr uint8_t kInk = 7;
inline constexpr uint8_t kDimInk = 9;

FramePixels render_bdf_frame(const std::vector<std::u32string>& lines, const BitmapFont& font,
                             const OutlineFont& fallback, const FrameGeometry& geometry);
FramePixels render_silver_frame(const std::vector<std::u32string>& lines, const OutlineFont& font,
                                const FrameGeometry& geometry);

// PNG files: palette (ten entries) or RGB, 8 bits, Sub filter on every row, fast compression, no
// ancillary chunks. Throw lumadrift::Error ("png header", "png data") on a size mismatch.
std::string encode_indexed_png(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height);
std::string encode_rgb_png(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height);

}  // namespace lumadrift::agent::snapcompact
