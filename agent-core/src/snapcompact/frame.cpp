/*
 * Paints wrapped lines into a pixel buffer, cell by cell, and packs such a buffer into a PNG held
 * in memory. Both painters first fix the image height and the number of rows, then walk each line
 * with a column counter; dim marks change the ink and take no cell, while a break mark fills a
 * whole cell. The bitmap painter writes palette indices and the outline painter subtracts from
 * white RGB, so each buffer must go to the encoder of its own kind. The width is not stored with
 * the pixels, so the caller has to pass the geometry's width on.
 */
#include "agent-core/src/snapcompact/frame.h"

#include <algorithm>
#include <csetjmp>
#include <map>

#include <png.h>

#include "agent-core/src/snapcompact/wrap.h"
#include "platform/base/error.h"

namespace lumadrift::agent::snapcompact {
namespace {

// Lines beyond the last full row are left out through `used`. With cells 22 high and a limit of
// 1568 there are 71 rows; one line needs 22 pixels and gets 64, while five lines of 16 get 80. The
// max with 1 avoids a division by zero.
uint32_t image_height(const FrameGeometry& g, size_t lines, size_t& used) {
  const uint32_t rows = g.height / std::max<uint32_t>(g.cell_height, 1);
  used = std::min<size_t>(lines, rows);
  return std::max<uint32_t>(std::min<uint32_t>(g.height, 64), uint32_t(g.cell_height * used));
}

void paint_bitmap(const Glyph& g, uint32_t ascent, uint32_t column, uint32_t y0, uint8_t ink, const FrameGeometry& geo,
                  FramePixels& out) {
  if (g.width == 0 || g.height == 0) return;
  // Distance from the top of the cell to the glyph's first row. An 8x13 "A" with y_offset -2 gives
  // 11 - (-2 + 13) = 0; a glyph taller than the ascent is moved down to 0 instead of running into
  // the row above.
  const int64_t top = std::max<int64_t>(int64_t(ascent) - (int64_t(g.y_offset) + g.height), 0);
  const int64_t left = int64_t(column) * geo.cell_width + std::max<int32_t>(g.x_offset, 0);
  const uint32_t row_bytes = (g.width + 7) / 8;
  for (uint32_t i = 0; i < g.height && y0 + top + i < out.height; ++i) {
    for (uint32_t k = 0; k < g.width; ++k) {
      // The leftmost pixel is the highest bit: for k = 10 the second byte is shifted left by 2 and
      // its top bit tested.
      if (!((g.bitmap[size_t(row_bytes) * i + k / 8] << (k % 8)) & 0x80)) continue;
      // Without the width test a glyph over the right edge would continue at the left of the next
      // pixel row.
      if (left + k < geo.width) out.pixels[size_t(y0 + top + i) * geo.width + size_t(left + k)] = ink;
    }
  }
}

// Where a rasterised glyph's ink box goes when centred in `box` x cell_height pixels at column c.
std::pair<int64_t, int64_t> centred(const Rasterized& t, uint32_t column, uint32_t box, uint32_t y0,
                                    const FrameGeometry& g) {
  const int64_t x = int64_t(column) * g.cell_width;
  // Ink 11 wide in a box of 16 starts 2 pixels in. Ink wider than the box starts at its left edge,
  // so the excess goes to the right, never into the cell before.
  const int64_t left = int64_t(box) >= t.width ? x + (int64_t(box) - t.width) / 2 : x;
  const int64_t top = int64_t(g.cell_height) >= t.height ? y0 + (int64_t(g.cell_height) - t.height) / 2 : y0;
  return {left, top};
}

// `bytes` is the size of a pixel, 1 for palette and 3 for RGB. The bounds keep a cell at the edge
// inside the image.
void fill_cell(FramePixels& out, uint32_t column, uint32_t y0, const FrameGeometry& g, size_t bytes, uint8_t value) {
  for (uint32_t y = y0; y < y0 + g.cell_height && y < out.height; ++y) {
    for (uint32_t x = column * g.cell_width; x < (column + 1) * g.cell_width && x < g.width; ++x) {
      std::fill_n(out.pixels.begin() + ptrdiff_t((size_t(y) * g.width + x) * bytes), bytes, value);
    }
  }
}

struct PngWriter {
  std::string out;
  static void write(png_structp png, png_bytep data, png_size_t size) {
    static_cast<PngWriter*>(png_get_io_ptr(png))->out.append(reinterpret_cast<const char*>(data), size);
  }
  static void flush(png_structp) {}
};

// libpng reports errors by longjmp; nothing with a destructor is created between setjmp and the
// calls that may jump.
bool write_png(PngWriter& writer, const uint8_t* pixels, uint32_t width, uint32_t height, bool indexed) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 when called directly and non-zero when libpng jumps back, so a failure in the
  // calls below ends in this branch. It also handles a failed info struct, as libpng accepts a
  // null one when destroying.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  // The position is what counts: the painter writes 0 for paper, kInk (7) for black and kDimInk
  // (9) for grey 184. The table is static and needs no construction after setjmp.
  static const png_color kPalette[10] = {{255, 255, 255}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},       {0, 0, 0},
                                         {0, 0, 0},       {0, 0, 0}, {0, 0, 0}, {240, 240, 240}, {184, 184, 184}};
  png_set_write_fn(png, &writer, &PngWriter::write, &PngWriter::flush);
  png_set_IHDR(png, info, width, height, 8, indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (indexed) png_set_PLTE(png, info, kPalette, 10);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(png, 1);
  // Writes the header chunks, so size, colour type and palette must be set by now.
  png_write_info(png, info);
  const size_t stride = size_t(width) * (indexed ? 1 : 3);
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(pixels + stride * y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

std::string encode(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, bool indexed) {
  if (width == 0 || height == 0) throw Error("png header");
  // write_png trusts the buffer's length, so a short one would be read past its end. A 16x2 image
  // needs 32 bytes as palette and 96 as RGB; the size_t cast keeps the product from wrapping at 32
  // bits.
  if (pixels.size() != size_t(width) * height * (indexed ? 1 : 3)) throw Error("png data");
  PngWriter writer;
  if (!write_png(writer, pixels.data(), width, height, indexed)) throw Error("png data");
  // A member of a local object is not moved by a plain return, hence the explicit move.
  return std::move(writer.out);
}

}  // namespace

// Looks for each character in the bitmap font, then in the outline font, and finally draws "?".
// Wide characters take two cells, so the lines must be wrapped with wide_double on for the columns
// to agree.
FramePixels render_bdf_frame(const std::vector<std::u32string>& lines, const BitmapFont& font,
                             const OutlineFont& fallback, const FrameGeometry& g) {
  FramePixels out;
  size_t used = 0;
  out.height = image_height(g, lines.size(), used);
  out.pixels.assign(size_t(g.width) * out.height, 0);
  const uint32_t columns = g.width / std::max<uint32_t>(g.cell_width, 1);
  const auto q = font.glyphs.find(U'?');
  const Glyph* question = q == font.glyphs.end() ? nullptr : &q->second;
  // Holds misses as empty entries too, so a character that cannot be drawn is looked up once per
  // frame.
  std::map<std::pair<char32_t, uint32_t>, std::optional<Rasterized>> cache;
  for (size_t r = 0; r < used; ++r) {
    const uint32_t y0 = uint32_t(r) * g.cell_height;
    // Dimming does not carry over from the row above.
    uint8_t ink = kInk;
    uint32_t column = 0;
    for (const char32_t c : lines[r]) {
      if (c == kDimStart) {
        ink = kDimInk;
        continue;
      }
      if (c == kDimEnd) {
        ink = kInk;
        continue;
      }
      if (c == kBreakMark) {
        if (column < columns && g.cell_width > 0 && g.cell_height > 0) fill_cell(out, column, y0, g, 1, kInk);
        ++column;
        continue;
      }
      const uint32_t n = is_wide(c) ? 2 : 1;
      // Ends the row instead of drawing half a character: with 196 columns, a wide one at column
      // 195 would need 197.
      if (column + n > columns) break;
      if (auto it = font.glyphs.find(c); it != font.glyphs.end()) {
        paint_bitmap(it->second, font.ascent, column, y0, ink, g, out);
      } else {
        auto [slot, missing] = cache.try_emplace({c, n});
        if (missing) {
          if (const uint32_t id = fallback.glyph_index(c)) {
            // The size is limited by the cells' width: in 8x22 cells a wide character gets min(16,
            // 22) = 16 pixels, a narrow one 8.
            slot->second =
                fallback.rasterize(id, float(std::min(g.cell_width * n, std::max(g.cell_width, g.cell_height))));
          }
        }
        if (const auto& t = slot->second) {
          const auto [left, top] = centred(*t, column, g.cell_width * n, y0, g);
          for (const auto& p : t->pixels) {
            // Palette frames have no partial ink, so a pixel is either painted in full or left
            // out.
            if (p.coverage < 0.5f) continue;
            const int64_t x = left + p.x - t->min_x, y = top + p.y - t->min_y;
            if (x >= 0 && y >= 0 && x < g.width && y < out.height) out.pixels[size_t(y) * g.width + size_t(x)] = ink;
          }
        } else if (question) {
          paint_bitmap(*question, font.ascent, column, y0, ink, g, out);
        }
      }
      column += n;
    }
  }
  return out;
}

// Gives each character one cell, wide or not, so the lines must be wrapped with wide_double off. A
// character without a glyph or without ink leaves its cell blank but still moves the column on.
FramePixels render_silver_frame(const std::vector<std::u32string>& lines, const OutlineFont& font,
                                const FrameGeometry& g) {
  FramePixels out;
  size_t used = 0;
  out.height = image_height(g, lines.size(), used);
  out.pixels.assign(size_t(g.width) * out.height * 3, 255);
  const uint32_t columns = g.width / std::max<uint32_t>(g.cell_width, 1);
  std::map<char32_t, std::optional<Rasterized>> cache;
  for (size_t r = 0; r < used; ++r) {
    const uint32_t y0 = uint32_t(r) * g.cell_height;
    bool dimmed = false;
    uint32_t column = 0;
    for (const char32_t c : lines[r]) {
      if (c == kDimStart || c == kDimEnd) {
        dimmed = c == kDimStart;
        continue;
      }
      if (c == kBreakMark) {
        if (column < columns && g.cell_width > 0 && g.cell_height > 0) fill_cell(out, column, y0, g, 3, 0);
        ++column;
        continue;
      }
      if (column >= columns) break;
      auto [slot, missing] = cache.try_emplace(c);
      if (missing) {
        if (const uint32_t id = font.glyph_index(c)) slot->second = font.rasterize(id, float(g.cell_height));
      }
      if (const auto& t = slot->second) {
        const auto [left, top] = centred(*t, column, g.cell_width, y0, g);
        // Full coverage in dimmed text takes 71 from 255 and leaves 184, the grey of the bitmap
        // frames' dim ink.
        const float k = dimmed ? 71.0f : 255.0f;
        for (const auto& p : t->pixels) {
          const int64_t x = left + p.x - t->min_x, y = top + p.y - t->min_y;
          if (x < 0 || y < 0 || x >= g.width || y >= out.height) continue;
          const int a = int(std::clamp(p.coverage * k, 0.0f, 255.0f));
          uint8_t* px = &out.pixels[(size_t(y) * g.width + size_t(x)) * 3];
          // Subtracts from what is already there, so overlapping ink gets darker, and stops at 0.
          // Coverage 0.5 takes 127 and turns white into 128.
          for (int i = 0; i < 3; ++i) px[i] = uint8_t(std::max(0, int(px[i]) - a));
        }
      }
      ++column;
    }
  }
  return out;
}

std::string encode_indexed_png(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height) {
  return encode(pixels, width, height, true);
}

std::string encode_rgb_png(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height) {
  return encode(pixels, width, height, false);
}

}  // namespace lumadrift::agent::snapcompact
