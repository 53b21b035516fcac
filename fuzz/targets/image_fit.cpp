// links: ld_agent
// An image about to be shown to a model or the page: its format read from the leading bytes, its
// header's size, then the fitting itself, as the decoding worker runs it (a still image made anew).
// What comes out is within the limits every provider takes.
// A 42-byte GIF may honestly declare a 1281 x 1986 screen, which the fitting decodes and resizes: over
// a second under the sanitizer on a loaded machine.
// fuzz options: -timeout=10
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/base/error.h"

#include "agent-core/src/documents/images/image_fit.h"

namespace fit = lumadrift::agent::image_fit;

namespace {

// libvips loads its decoders and ImageMagick its coder modules on the first image of each kind;
// under the sanitizer and a loaded machine that one-time start took longer than an input's time
// limit, so a 58-byte BMP read as a hang. One image of each kind before fuzzing pays it up front.
constexpr unsigned char kBmp[] = {0x42, 0x4d, 0x3a, 0, 0, 0, 0, 0,    0, 0, 0x36, 0, 0, 0, 0x28, 0, 0, 0,    1,    0, 0,
                                  0,    1,    0,    0, 0, 1, 0, 0x18, 0, 0, 0,    0, 0, 4, 0,    0, 0, 0x13, 0x0b, 0, 0,
                                  0x13, 0x0b, 0,    0, 0, 0, 0, 0,    0, 0, 0,    0, 0, 0, 0xff, 0};
constexpr unsigned char kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff,
                                  0xff, 0,    0,    0,    0x21, 0xf9, 4, 1, 0, 0, 0,    0, 0, 0x2c, 0,
                                  0,    0,    0,    1,    0,    1,    0, 0, 2, 2, 0x44, 1, 0, 0x3b};
constexpr unsigned char kPng[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0,    0,    0,    0x0d, 0x49,
                                  0x48, 0x44, 0x52, 0,    0,    0,    3,    0,    0,    0,    2,    8,    2,
                                  0,    0,    0,    0x12, 0x16, 0xf1, 0x4d, 0,    0,    0,    0x1c, 0x49, 0x44,
                                  0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x60, 0x64, 0x62, 0x66, 0x61, 0x65, 0x63,
                                  0xe7, 0x60, 0xe0, 0xe4, 0xe2, 0xe6, 0xe1, 0xe5, 0xe3, 0x17, 0x10, 0x04, 0,
                                  0x04, 0x01, 0,    0x9a, 0xe2, 0x52, 0x25, 0x21, 0,    0,    0,    0,    0x49,
                                  0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

template <size_t N>
void warm(const unsigned char (&image)[N]) {
  try {
    (void)fit::still_image(std::string_view(reinterpret_cast<const char*>(image), N));
  } catch (const lumadrift::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  warm(kBmp);
  warm(kGif);
  warm(kPng);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)fit::detect_format(bytes);
  fit::FittedImage out;
  try {
    out = fit::still_image(bytes);
  } catch (const lumadrift::Error&) {
    return 0;  // refused with the decoder's or the fitting's text
  }
  if (out.bytes.size() > fit::kMaxImageBytes || out.width > fit::kMaxSide || out.height > fit::kMaxSide ||
      out.width == 0 || out.height == 0 || !fit::detect_format(out.bytes) ||
      (out.media_type != "image/png" && out.media_type != "image/jpeg")) {
    std::fprintf(stderr, "image fit: %ux%u, %zu bytes of %s\n", out.width, out.height, out.bytes.size(),
                 out.media_type.c_str());
    std::abort();
  }
  return 0;
}
