#pragma once
// The large images of one PDF page, for pages without a text layer: JPEG streams as they are,
// Flate or uncompressed grey and RGB samples as PNG, largest first. Images of other kinds are only
// named. Pure function; failures throw Error with one message text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumadrift::agent::pdf {

inline constexpr int64_t kMinImageSide = 200;
inline constexpr size_t kMaxInflatedBytes = 128ull * 1024 * 1024;

struct PageImage {
  std::string bytes;
  std::string media_type;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct PageImages {
  std::vector<PageImage> images;
  // One description per kind of image that could not be taken, in the order first met.
  std::vector<std::string> unsupported;
};

PageImages extract_page_images(std::string_view bytes, uint64_t page);

}  // namespace lumadrift::agent::pdf
