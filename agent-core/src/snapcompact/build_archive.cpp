/*
 * Turns a long transcript into an archive and estimates what its frames cost in tokens. The
 * provider and a sample of the text decide the cell size and font; these fix the rows and columns
 * of a page, and the wrapped lines are then cut into a head page, image pages and a tail page.
 * Lines that fit no image are only counted, while the untouched source is kept beside them. The
 * estimate works from frame sizes alone, so an archive without frames gives 0.
 */
#include "agent-core/src/snapcompact/build_archive.h"

#include <algorithm>

#include "agent-core/src/snapcompact/fonts.h"
#include "agent-core/src/snapcompact/frame.h"
#include "agent-core/src/snapcompact/wrap.h"
#include "platform/base/ascii.h"
#include "platform/base/encoding.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::snapcompact {
namespace {

// Counted in code points. Text beyond the sample has no influence on the chosen shape.
constexpr size_t kSample = 4096;
constexpr ArchiveShape kOutlineShape{16, 16, 1568, FrameFont::Outline};
constexpr ArchiveShape kAnthropicShape{11, 16, 1568, FrameFont::Bitmap};
constexpr ArchiveShape kDefaultShape{8, 22, 1568, FrameFont::Bitmap};

bool in_cjk_range(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x3040 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Without the usual (a + b - 1) / b, which wraps for a frame size near the top of the range.
uint64_t div_ceil(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

// Joins the half-open range [from, to) with newlines between lines and none at the end.
std::string join(const std::vector<std::u32string>& lines, size_t from, size_t to) {
  std::u32string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += U'\n';
    out += lines[i];
  }
  return to_utf8(out);
}

}  // namespace

// Matches substrings without regard to ASCII case, and the order decides when several match: an id
// holding both vertex and anthropic is Anthropic.
BillingFamily billing_family(std::string_view provider) {
  const std::string id = ascii_lower(provider);
  const auto has = [&](const char* s) { return id.find(s) != std::string::npos; };
  if (has("anthropic") || has("bedrock")) return BillingFamily::Anthropic;
  if (has("gemini") || has("google") || has("vertex")) return BillingFamily::Google;
  if (has("openai") || has("azure") || has("codex")) return BillingFamily::OpenAi;
  return BillingFamily::Other;
}

bool cjk_heavy(std::u32string_view text) {
  const std::u32string_view sample = text.substr(0, kSample);
  if (sample.empty()) return false;
  const size_t count = size_t(std::count_if(sample.begin(), sample.end(), in_cjk_range));
  // Both limits must hold: 8 such characters in a sample of 32 are enough, but 7 out of 7 are not.
  // Spaces count towards the sample size.
  return count >= 8 && double(count) / double(sample.size()) >= 0.25;
}

// A CJK-heavy text gets the outline shape whatever the provider; otherwise the provider picks a
// bitmap shape, which is kept only if the fonts cover the sample.
ArchiveShape resolve_shape(std::string_view provider, std::u32string_view text) {
  if (cjk_heavy(text)) return kOutlineShape;
  const ArchiveShape shape = billing_family(provider) == BillingFamily::Anthropic ? kAnthropicShape : kDefaultShape;
  const std::u32string_view sample = text.substr(0, kSample);
  // This is also true for an empty sample, so the division below never has a zero divisor.
  if (std::all_of(sample.begin(), sample.end(), utf8::is_white_space)) return shape;
  const auto& glyphs = bitmap_font().glyphs;
  size_t covered = 0;
  for (char32_t c : sample) {
    // Glyph index 0 means the outline font lacks the character. Of 4096 sampled characters, 3892
    // must be covered to keep the bitmap shape.
    covered += utf8::is_white_space(c) || glyphs.count(c) || outline_font().glyph_index(c) != 0;
  }
  return double(covered) / double(sample.size()) < 0.95 ? kOutlineShape : shape;
}

// The sizes must match the shape constants above; a constant changed on its own would be labelled
// custom.
std::string shape_label(const ArchiveShape& s) {
  if (s.frame_side == 1568 && s.font == FrameFont::Outline && s.cell_width == 16 && s.cell_height == 16)
    return "silver16-bw";
  if (s.frame_side == 1568 && s.font == FrameFont::Bitmap && s.cell_width == 8 && s.cell_height == 22)
    return "8on22-bw";
  if (s.frame_side == 1568 && s.font == FrameFont::Bitmap && s.cell_width == 11 && s.cell_height == 16)
    return "11on16-bw";
  return "custom";
}

std::optional<SnapcompactArchive> build_archive(std::string_view source_text, std::string_view provider) {
  const std::u32string source = to_u32(source_text);
  const ArchiveShape shape = resolve_shape(provider, source);
  const bool bitmap = shape.font == FrameFont::Bitmap;
  const auto& glyphs = bitmap_font().glyphs;
  const OutlineFont& outline = outline_font();
  const std::u32string text = normalize(source, [&](char32_t c) {
    // Either font may supply a character for both kinds of shape; only the font asked first
    // differs.
    return bitmap ? (glyphs.count(c) || outline.glyph_index(c) != 0) : (outline.glyph_index(c) != 0 || glyphs.count(c));
  });
  // Whole cells only: a side of 1568 gives 71 rows of height 22 and 196 columns of width 8. The
  // max keeps a zero cell size from dividing by zero.
  const size_t rows = shape.frame_side / std::max<uint32_t>(shape.cell_height, 1);
  const size_t columns = shape.frame_side / std::max<uint32_t>(shape.cell_width, 1);
  const std::vector<std::u32string> lines = wrap(text, columns, bitmap);
  const size_t n = lines.size();
  // Head and tail would already hold everything. With 71 rows, 142 lines give no archive and 143
  // give one frame of a single line.
  if (n <= 2 * rows) return std::nullopt;

  SnapcompactArchive archive;
  archive.shape = shape_label(shape);
  archive.head_text = join(lines, 0, rows);
  archive.tail_text = join(lines, n - rows, n);
  const FrameGeometry geometry{shape.cell_width, shape.cell_height, shape.frame_side, shape.frame_side};
  const size_t middle_end = n - rows;
  for (size_t start = rows; start < middle_end && archive.frames.size() < kMaxFrames; start += rows) {
    const std::vector<std::u32string> page(lines.begin() + ptrdiff_t(start),
                                           lines.begin() + ptrdiff_t(std::min(start + rows, middle_end)));
    FramePixels pixels = bitmap ? render_bdf_frame(page, bitmap_font(), outline, geometry)
                                : render_silver_frame(page, outline, geometry);
    const std::string png = bitmap ? encode_indexed_png(pixels.pixels, shape.frame_side, pixels.height)
                                   : encode_rgb_png(pixels.pixels, shape.frame_side, pixels.height);
    archive.frames.push_back({shape.frame_side, pixels.height, base64_encode(png)});
  }
  // Starts after the last page that could become a frame, so it adds nothing when the whole middle
  // fits. It counts code points, without line breaks.
  for (size_t i = rows + kMaxFrames * rows; i < middle_end; ++i) archive.chars_dropped += lines[i].size();
  archive.provider = std::string(provider);
  // The source is stored as passed in, before normalizing and wrapping.
  archive.source_text = std::string(source_text);
  return archive;
}

uint64_t archive_token_estimate(const SnapcompactArchive& archive, BillingFamily family) {
  uint64_t total = 0;
  for (const PngFrame& f : archive.frames) {
    const uint64_t s = std::max(f.width, f.height);
    // Squares t but stops at cap. Comparing t with cap / t first avoids an overflow in t * t, and
    // the t != 0 test avoids dividing by zero.
    const auto square = [](uint64_t t, uint64_t cap) { return t != 0 && t > cap / t ? cap : std::min(t * t, cap); };
    switch (family) {
      case BillingFamily::Google: total += 1120; break;
      // For a longer side of 1568: 49 patches, squared 2401, times 6/5 rounded up is 2882.
      case BillingFamily::OpenAi: total += div_ceil(6 * square(div_ceil(s, 32), 10000), 5); break;
      case BillingFamily::Anthropic:
      // For a longer side of 1568: 56 patches, squared 3136, times 21/20 rounded up is 3293.
      case BillingFamily::Other: total += div_ceil(21 * square(div_ceil(s, 28), 4784), 20); break;
    }
  }
  return total;
}

}  // namespace lumadrift::agent::snapcompact
