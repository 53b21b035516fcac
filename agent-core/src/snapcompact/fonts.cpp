/*
 * Turns two font files linked into the program into glyphs the frame painters can use, with
 * FreeType doing the parsing. The bitmap font is unpacked once into a map and its FreeType objects
 * are released, so later lookups need no lock. The outline font keeps its face open and rasterises
 * on request, one caller at a time.
 */
#include "agent-core/src/snapcompact/fonts.h"

#include <cmath>
#include <mutex>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/base/error.h"

namespace lumadrift::agent::snapcompact {
namespace {}  // namespace

// The font files, compiled in at build time (agent-core/CMakeLists.txt).
namespace embedded {
// These stay outside the unnamed namespace: names in there have internal linkage and would not
// link to definitions elsewhere.
extern const unsigned char bitmap_font[];
extern const size_t bitmap_font_size;
extern const unsigned char outline_font[];
extern const size_t outline_font_size;
}  // namespace embedded

namespace {

BitmapFont load_bitmap_font() {
  BitmapFont font;
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&lib) != 0) throw Error("the bitmap font cannot be loaded: FreeType failed to start");
  // FreeType reads the gzip-compressed font from memory as it would from the file.
  if (FT_New_Memory_Face(lib, embedded::bitmap_font, FT_Long(embedded::bitmap_font_size), 0, &face) == 0) {
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    // A bitmap font has fixed sizes and no scalable outline, so one must be selected before its
    // metrics and glyphs can be read.
    if (face->num_fixed_sizes > 0) FT_Select_Size(face, 0);
    // FreeType metrics are in 1/64 pixel: 704 >> 6 gives 11.
    font.ascent = face->size ? uint32_t(face->size->metrics.ascender >> 6) : 11;
    if (font.ascent == 0) font.ascent = 11;
    FT_UInt index = 0;
    // The walk ends on glyph index 0, not on a character code.
    for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0; c = FT_Get_Next_Char(face, c, &index)) {
      if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_MONOCHROME | FT_LOAD_TARGET_MONO) != 0) continue;
      const FT_Bitmap& bm = face->glyph->bitmap;
      // A character skipped here is not in the map, so has_glyph and the painter turn to the
      // outline font for it.
      if (bm.width == 0 || bm.rows == 0 || bm.pixel_mode != FT_PIXEL_MODE_MONO) continue;
      Glyph g;
      g.width = bm.width;
      g.height = bm.rows;
      const uint32_t row_bytes = (g.width + 7) / 8;
      g.bitmap.resize(size_t(row_bytes) * g.height);
      for (uint32_t r = 0; r < g.height; ++r) {
        // FreeType's pitch may include padding, so rows are copied one by one into the tightly
        // packed layout that Glyph promises.
        const unsigned char* src = bm.buffer + ptrdiff_t(r) * bm.pitch;
        std::copy(src, src + row_bytes, g.bitmap.begin() + ptrdiff_t(r) * row_bytes);
      }
      g.x_offset = face->glyph->bitmap_left;
      // Moves the offset from the top edge to the bottom edge: a top of 11 and a height of 13 give
      // -2, two rows below the baseline.
      g.y_offset = face->glyph->bitmap_top - int32_t(g.height);
      font.glyphs.emplace(char32_t(c), std::move(g));
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  // Frames drawn without it would be blank where the text goes: that is a failure, not a font.
  if (font.glyphs.empty()) throw Error("the bitmap font cannot be loaded: it holds no glyphs");
  return font;
}

// FreeType faces are not thread-safe; one lock around the face keeps rasterising correct when
// several archives render at once.
class FreeTypeOutlineFont final : public OutlineFont {
 public:
  FreeTypeOutlineFont() {
    if (FT_Init_FreeType(&lib_) != 0 ||
        FT_New_Memory_Face(lib_, embedded::outline_font, FT_Long(embedded::outline_font_size), 0, &face_) != 0) {
      // The destructor of an object whose constructor throws does not run, so the library is
      // released by hand.
      if (lib_) FT_Done_FreeType(lib_);
      throw Error("the outline font cannot be loaded");
    }
    FT_Select_Charmap(face_, FT_ENCODING_UNICODE);
    // The descender is normally negative, so subtracting it adds: 800 and -200 give a span of 1000
    // font units.
    span_ = double(face_->ascender) - double(face_->descender);
    if (span_ <= 0) span_ = face_->units_per_EM;
  }

  // Takes the lock itself; a method that already holds it must not call this, as std::mutex is not
  // recursive.
  uint32_t glyph_index(char32_t c) const override {
    std::lock_guard lock(mutex_);
    return FT_Get_Char_Index(face_, FT_ULong(c));
  }

  std::optional<Rasterized> rasterize(uint32_t glyph, float pixel_size) const override {
    std::lock_guard lock(mutex_);
    // FreeType scales by the em, callers by the ascent-to-descent span. With 1000 units per em, a
    // span of 1250 and 16 pixels, the em is 12.8 pixels, passed as 819 in 1/64 units. At 72 dpi a
    // point is a pixel.
    const double em_pixels = double(pixel_size) * face_->units_per_EM / span_;
    if (FT_Set_Char_Size(face_, 0, FT_F26Dot6(std::lround(em_pixels * 64)), 72, 72) != 0) return std::nullopt;
    if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return std::nullopt;
    if (face_->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face_->glyph->outline.n_contours == 0) return std::nullopt;
    if (FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL) != 0) return std::nullopt;
    const FT_Bitmap& bm = face_->glyph->bitmap;
    Rasterized r;
    int32_t max_x = INT32_MIN, max_y = INT32_MIN;
    r.min_x = INT32_MAX, r.min_y = INT32_MAX;
    for (uint32_t y = 0; y < bm.rows; ++y) {
      for (uint32_t x = 0; x < bm.width; ++x) {
        const float coverage = static_cast<float>(bm.buffer[ptrdiff_t(y) * bm.pitch + x]) / 255.0f;
        // Drops faint edges so that they do not widen the ink box: a value of 5 (0.0196) goes, 6
        // (0.0235) stays.
        if (coverage <= 0.02f) continue;
        r.pixels.push_back({int32_t(x), int32_t(y), coverage});
        r.min_x = std::min(r.min_x, int32_t(x)), r.min_y = std::min(r.min_y, int32_t(y));
        max_x = std::max(max_x, int32_t(x)), max_y = std::max(max_y, int32_t(y));
      }
    }
    if (r.pixels.empty()) return std::nullopt;
    // Both ends are inclusive, hence the 1. The pixels keep their bitmap coordinates, and callers
    // subtract min_x and min_y.
    r.width = max_x - r.min_x + 1;
    r.height = max_y - r.min_y + 1;
    return r;
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  double span_ = 1;
  mutable std::mutex mutex_;
};

}  // namespace

const BitmapFont& bitmap_font() {
  // The object is never deleted, so code that still runs during program exit can use it.
  static const BitmapFont* font = new BitmapFont(load_bitmap_font());
  return *font;
}

const OutlineFont& outline_font() {
  static const OutlineFont* font = new FreeTypeOutlineFont();
  return *font;
}

// The map is asked first; a hit there saves taking the outline font's lock.
bool has_glyph(char32_t c) { return bitmap_font().glyphs.count(c) != 0 || outline_font().glyph_index(c) != 0; }

}  // namespace lumadrift::agent::snapcompact
