#include "agent-core/src/documents/images/gif_frames.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/base/error.h"

namespace lumadrift::agent::gif_frames {
namespace {

constexpr size_t kSignatureBytes = 6;
constexpr size_t kScreenDescriptorBytes = 7;
constexpr size_t kImageDescriptorBytes = 9;
constexpr uint64_t kBytesPerPixel = 4;

uint32_t le16(std::string_view b, size_t at) {
  return static_cast<uint8_t>(b[at]) | (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8);
}

size_t colour_table_bytes(uint8_t packed) { return (packed & 0x80) ? 3u * (2u << (packed & 0x07)) : 0u; }

// Skips a chain of data sub-blocks (a length byte, then that many bytes) through its empty block.
// Returns the offset after it, or npos when the bytes end first.
size_t skip_sub_blocks(std::string_view b, size_t at) {
  while (at < b.size()) {
    const auto length = static_cast<uint8_t>(b[at]);
    ++at;
    if (length == 0) return at;
    at += length;
  }
  return std::string_view::npos;
}

}  // namespace

GifExtent gif_extent(std::string_view b) {
  GifExtent extent;
  if (b.size() < kSignatureBytes + kScreenDescriptorBytes) return extent;
  extent.screen_width = extent.canvas_width = le16(b, 6);
  extent.screen_height = extent.canvas_height = le16(b, 8);
  size_t at = kSignatureBytes + kScreenDescriptorBytes + colour_table_bytes(static_cast<uint8_t>(b[10]));
  while (at < b.size()) {
    const auto introducer = static_cast<uint8_t>(b[at]);
    if (introducer == 0x21) {  // an extension: its label, then sub-blocks
      at = at + 2 <= b.size() ? skip_sub_blocks(b, at + 2) : std::string_view::npos;
    } else if (introducer == 0x2C) {  // an image descriptor
      if (at + 1 + kImageDescriptorBytes > b.size()) break;
      const uint32_t left = le16(b, at + 1), top = le16(b, at + 3);
      const uint32_t width = le16(b, at + 5), height = le16(b, at + 7);
      extent.canvas_width = std::max(extent.canvas_width, left + width);
      extent.canvas_height = std::max(extent.canvas_height, top + height);
      at += 1 + kImageDescriptorBytes + colour_table_bytes(static_cast<uint8_t>(b[at + 9]));
      // The code size byte, then the compressed data.
      at = at + 1 <= b.size() ? skip_sub_blocks(b, at + 1) : std::string_view::npos;
    } else if (introducer == 0x3B) {  // the trailer
      break;
    } else {
      // A byte that starts no block: the image library steps over it and reads on, so the walk
      // does too, and a frame behind it still counts.
      ++at;
    }
    if (at == std::string_view::npos) break;
  }
  return extent;
}

void check_gif_frames(std::string_view bytes, uint64_t limit_bytes) {
  const GifExtent e = gif_extent(bytes);
  const uint64_t canvas = static_cast<uint64_t>(e.canvas_width) * e.canvas_height * kBytesPerPixel;
  const bool grown = e.canvas_width > e.screen_width || e.canvas_height > e.screen_height;
  const uint64_t screen = static_cast<uint64_t>(e.screen_width) * e.screen_height * kBytesPerPixel;
  const uint64_t grown_limit =
      std::min(kGrownCanvasLimitBytes, std::max(kSmallScreenCanvasBytes, screen * kGrownCanvasScreenFactor));
  const uint64_t limit = grown ? std::min(limit_bytes, grown_limit) : limit_bytes;
  if (canvas > limit) {
    throw Error(fmt::format("its frames need a {}x{} canvas ({} bytes, limit {}), though it declares {}x{}",
                            e.canvas_width, e.canvas_height, canvas, limit, e.screen_width, e.screen_height));
  }
}

}  // namespace lumadrift::agent::gif_frames
