#pragma once
// Image fitting: any image the program is about to show a model becomes bytes every provider
// accepts, an encoded PNG, JPEG, GIF or WebP of at most 3,932,160 bytes whose longer side is at most
// 2000 pixels. The format is recognised from the content's leading bytes, never from a name.
// Pure functions of their input; failures throw Error with one message text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumadrift::agent::image_fit {

inline constexpr size_t kMaxImageBytes = 3'932'160;
inline constexpr uint32_t kMaxSide = 2000;
inline constexpr uint64_t kMinPixels = 512;
// What one decode may allocate for its pixels.
inline constexpr uint64_t kDecodeMemoryLimit = 512ull * 1024 * 1024;

struct FittedImage {
  std::string bytes;
  std::string media_type;
  uint32_t width = 0;
  uint32_t height = 0;
  // False when `bytes` is an unchanged copy of the input: callers may keep using what they had.
  bool reencoded = false;
};

enum class ImageFormat { Png, Jpeg, Gif, WebP, Bmp, Tiff, Ico };

// The format the leading bytes announce (at most the first 16 are looked at).
std::optional<ImageFormat> detect_format(std::string_view bytes);

FittedImage fit_image(std::string_view bytes);
// fit_image, plus a full decode of images that would pass through unchanged; a passed-through PNG
// is encoded afresh. For bytes from outside parties.
FittedImage fit_untrusted_image(std::string_view bytes);

// fit_image whose result is always made here: a still PNG (one frame) or a baseline JPEG, never the
// input's bytes. Images the page or a model receive are made this way.
FittedImage still_image(std::string_view bytes);

// Loads and starts the image library (its loaders included) ahead of the first decode.
void start_image_library();

// A decoded image as 8-bit RGBA rows, top to bottom.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string pixels;
};
// Decodes PNG, JPEG, GIF (first frame), WebP and BMP; throws Error with the decoder's text, or
// "The image format could not be determined" for content that matches no format.
RgbaImage decode_rgba(std::string_view bytes);

// Resized to exactly width × height with a triangle (bilinear) filter, aspect not kept.
RgbaImage resize_rgba(const RgbaImage& image, uint32_t width, uint32_t height);

// PNG of 8-bit samples, `channels` 1 (grey), 3 (RGB) or 4 (RGBA) per pixel.
std::string encode_png_samples(std::string_view samples, uint32_t width, uint32_t height, int channels);

}  // namespace lumadrift::agent::image_fit
