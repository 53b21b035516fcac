#include "agent-core/src/documents/images/image_fit.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "agent-core/src/documents/images/vips_library.h"
#include "platform/base/error.h"
#include "platform/base/testing/errors.h"

namespace lumadrift::agent::image_fit {
namespace {

using test_support::error_of;

// 8-bit samples: a smooth gradient, or noise that compresses badly.
std::string samples(uint32_t w, uint32_t h, int channels, bool noise) {
  std::string out(static_cast<size_t>(w) * h * channels, '\0');
  std::mt19937 rng(7);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(noise ? rng() : (i / channels) % 251);
  return out;
}

std::string png(uint32_t w, uint32_t h, int channels = 3, bool noise = false) {
  return encode_png_samples(samples(w, h, channels, noise), w, h, channels);
}

std::string save(const std::string& png_bytes, const char* suffix) {
  VipsImage* image = vips_image_new_from_buffer(png_bytes.data(), png_bytes.size(), "", nullptr);
  void* buffer = nullptr;
  size_t length = 0;
  EXPECT_EQ(vips_image_write_to_buffer(image, suffix, &buffer, &length, nullptr), 0);
  g_object_unref(image);
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return out;
}

// Each test runs in a process of its own, so the threads here make the library's first load.
TEST(ImageFit, FirstUsesFromManyThreadsLoadTheLibraryOnce) {
  std::vector<std::string> outputs(8);
  std::vector<std::thread> threads;
  for (std::string& out : outputs) {
    threads.emplace_back([&out] { out = encode_png_samples(samples(40, 30, 3, false), 40, 30, 3); });
  }
  for (std::thread& thread : threads) thread.join();
  const std::string expected = encode_png_samples(samples(40, 30, 3, false), 40, 30, 3);
  EXPECT_EQ(detect_format(expected), ImageFormat::Png);
  for (const std::string& out : outputs) EXPECT_EQ(out, expected);
  EXPECT_EQ(&vips(), &vips());
}

TEST(ImageFit, AMissingImageLibraryIsAnError) {
  const std::string error = error_of([] { load_vips_functions("libvips-not-installed.so.0"); });
  EXPECT_EQ(error.rfind("image library not available: libvips-not-installed.so.0", 0), 0u) << error;
}

TEST(ImageFit, TinyImagesAreEnlargedToPng) {
  const struct { uint32_t w, h, want_w, want_h; } cases[] = {{1, 1, 23, 23}, {10, 50, 20, 100}};
  for (const auto& c : cases) {
    const FittedImage out = fit_image(png(c.w, c.h));
    EXPECT_TRUE(out.reencoded);
    EXPECT_EQ(out.media_type, "image/png");
    EXPECT_EQ(out.width, c.want_w);
    EXPECT_EQ(out.height, c.want_h);
  }
  const FittedImage from_jpeg = fit_image(save(png(4, 4), ".jpg"));
  EXPECT_EQ(from_jpeg.media_type, "image/png");
  EXPECT_EQ(from_jpeg.width, 24u);
}

TEST(ImageFit, SmallImagesPassThroughUnchanged) {
  const std::string p = png(16, 32);
  const FittedImage out = fit_image(p);
  EXPECT_FALSE(out.reencoded);
  EXPECT_EQ(out.bytes, p);
  EXPECT_EQ(out.media_type, "image/png");
  for (const auto& [suffix, media] :
       {std::pair{".jpg", "image/jpeg"}, {".gif", "image/gif"}, {".webp", "image/webp"}}) {
    const std::string bytes = save(png(64, 48), suffix);
    const FittedImage fitted = fit_image(bytes);
    EXPECT_FALSE(fitted.reencoded) << suffix;
    EXPECT_EQ(fitted.media_type, media);
    EXPECT_EQ(fitted.bytes, bytes);
  }
}

TEST(ImageFit, OversizedImagesAreScaledAndReencoded) {
  const FittedImage wide = fit_image(png(2001, 10));
  EXPECT_TRUE(wide.reencoded);
  EXPECT_EQ(wide.width, 2000u);
  EXPECT_EQ(wide.height, 10u);
  EXPECT_EQ(wide.media_type, "image/jpeg");

  // A large JPEG is reduced inside the decoder first (here by 4, to 2001 × 667), then resampled to
  // the same size as from full resolution.
  const FittedImage photo = fit_image(save(png(8004, 2668), ".jpg"));
  EXPECT_EQ(photo.width, 2000u);
  EXPECT_EQ(photo.height, 667u);
  const RgbaImage seen = decode_rgba(photo.bytes);
  EXPECT_EQ(seen.width, 2000u);
  EXPECT_EQ(seen.height, 667u);

  // A BMP never passes through: PNG with alpha, else JPEG at its own size.
  const FittedImage bmp = fit_image(save(png(40, 30), ".bmp"));
  EXPECT_TRUE(bmp.reencoded);
  EXPECT_EQ(bmp.media_type, "image/jpeg");
  EXPECT_EQ(bmp.width, 40u);

  const FittedImage alpha = fit_image(png(2400, 1200, 4));
  EXPECT_EQ(alpha.media_type, "image/png");
  EXPECT_EQ(alpha.width, 2000u);
  EXPECT_EQ(alpha.height, 1000u);

  // Noise with alpha: the PNG at 2000 is too large, so JPEG is tried at the same side.
  const FittedImage noisy = fit_image(png(2000, 1500, 4, true));
  EXPECT_EQ(noisy.media_type, "image/jpeg");
  EXPECT_LE(noisy.bytes.size(), kMaxImageBytes);
  EXPECT_EQ(noisy.width, 2000u);
}

// The fitted picture is the source's, scaled: smooth ramps across, down and in a wave come back where
// they were, by each way of reducing (inside the decoder and after, beyond a factor of four, with
// alpha, in grey).
TEST(ImageFit, ScaledImagesKeepTheirPicture) {
  const auto pattern = [](double u, double v, int band) {
    switch (band) {
      case 0: return 40 + 170 * u;
      case 1: return 40 + 170 * v;
      case 2: return 128 + 80 * std::sin(2 * std::numbers::pi * u);
      default: return 255.0;
    }
  };
  const auto grey = [&](double u, double v) { return 40 + 85 * u + 85 * v; };
  const struct {
    const char* name;
    uint32_t width, height;
    int channels;
    bool jpeg;
  } cases[] = {
      {"reduced by 1.5", 3000, 2000, 3, false}, {"halved in the decoder, then reduced", 4400, 1800, 3, true},
      {"with alpha", 2400, 1200, 4, false},     {"by more than four", 8400, 300, 3, false},
      {"grey, tall", 1000, 2500, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pixels(static_cast<size_t>(c.width) * c.height * c.channels, '\0');
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < c.width; ++x) {
        const double u = (x + 0.5) / c.width, v = (y + 0.5) / c.height;
        for (int b = 0; b < c.channels; ++b) {
          const double value = c.channels == 1 ? grey(u, v) : pattern(u, v, b);
          pixels[(static_cast<size_t>(y) * c.width + x) * c.channels + b] = static_cast<char>(std::lround(value));
        }
      }
    }
    const std::string source = encode_png_samples(pixels, c.width, c.height, c.channels);
    const FittedImage fitted = fit_image(c.jpeg ? save(source, ".jpg") : source);
    ASSERT_TRUE(fitted.reencoded);
    const RgbaImage seen = decode_rgba(fitted.bytes);
    ASSERT_EQ(std::max(seen.width, seen.height), 2000u);
    int worst = 0;
    for (uint32_t y = 0; y < seen.height; y += 7) {
      for (uint32_t x = 0; x < seen.width; x += 7) {
        const double u = (x + 0.5) / seen.width, v = (y + 0.5) / seen.height;
        for (int b = 0; b < 3; ++b) {
          const double expected = c.channels == 1 ? grey(u, v) : pattern(u, v, b);
          const auto got = static_cast<uint8_t>(seen.pixels[(static_cast<size_t>(y) * seen.width + x) * 4 + b]);
          worst = std::max(worst, static_cast<int>(std::lround(std::abs(got - expected))));
        }
      }
    }
    EXPECT_LE(worst, 6);
  }
}

// Damaged pixel data in an image that must be scaled fails as a decode, although the decoder first
// runs inside the encode that reads from it.
TEST(ImageFit, DamagedLargeImagesFailAsDecodes) {
  for (const int channels : {3, 4}) {
    std::string bytes = png(2400, 1200, channels, true);
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    const std::string why = error_of([&] { fit_image(bytes); });
    EXPECT_TRUE(why.starts_with("could not decode image: ")) << channels << ": " << why;
  }
}

TEST(ImageFit, Failures) {
  EXPECT_EQ(error_of([] { fit_image("plain text, no image"); }), "unknown image format");
  EXPECT_TRUE(
      error_of([] { fit_image(std::string("\x89PNG\r\n\x1a\nbroken", 14)); }).starts_with("unreadable image: "));
  EXPECT_TRUE(error_of([] { fit_image(std::string("II*\0\0\0\0\0", 8)); }).starts_with("unreadable image: "));
}

TEST(ImageFit, UntrustedImagesAreDecodedInFull) {
  const FittedImage fresh = fit_untrusted_image(png(64, 64));
  EXPECT_TRUE(fresh.reencoded);
  EXPECT_EQ(fresh.media_type, "image/png");

  const std::string gif = save(png(64, 64), ".gif");
  const FittedImage same = fit_untrusted_image(gif);
  EXPECT_FALSE(same.reencoded);
  EXPECT_EQ(same.bytes, gif);

  // Taller than one strip of the decoder: the check sees every row, not only the first ones.
  const std::string tall = png(700, 1300);
  EXPECT_EQ(fit_untrusted_image(tall).height, 1300u);
  EXPECT_EQ(fit_untrusted_image(save(tall, ".jpg")).height, 1300u);
}

// A sound header over damaged data passes fit_image but never the full decode. The damage sits at
// the end of the data, where a threaded decode used to lose the decoder's error in some runs, and
// zero-filled entropy data decodes row by row without a complaint.
TEST(ImageFit, DamagedUntrustedImagesAreRefusedEveryTime) {
  const auto zero_second_half = [](std::string b) {
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2), b.end(), '\0');
    return b;
  };
  const auto keep = [](std::string b, double share) {
    b.resize(static_cast<size_t>(static_cast<double>(b.size()) * share));
    return b;
  };
  const std::string jpeg = save(png(300, 300, 3, true), ".jpg");
  const std::string noisy_png = png(300, 300, 3, true);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"jpeg, second half zero-filled", zero_second_half(jpeg)},
      {"jpeg, second half zero-filled, last quarter cut", keep(zero_second_half(jpeg), 0.75)},
      {"jpeg, cut in half", keep(jpeg, 0.5)},
      {"jpeg, last 2% cut", keep(jpeg, 0.98)},
      {"png, last 2% cut", keep(noisy_png, 0.98)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(fit_image(c.bytes).reencoded);
    for (int run = 0; run < 30; ++run) {
      const std::string why = error_of([&] { fit_untrusted_image(c.bytes); });
      ASSERT_TRUE(why.starts_with("could not decode image: ")) << "run " << run << ": " << why;
    }
  }
}

TEST(ImageFit, DecodeRgba) {
  const RgbaImage grey = decode_rgba(save(png(5, 3, 1), ".jpg"));
  EXPECT_EQ(grey.width, 5u);
  EXPECT_EQ(grey.height, 3u);
  ASSERT_EQ(grey.pixels.size(), 5u * 3 * 4);
  EXPECT_EQ(static_cast<uint8_t>(grey.pixels[3]), 255);
  EXPECT_EQ(error_of([] { decode_rgba("text"); }), "The image format could not be determined");
}

}  // namespace
}  // namespace lumadrift::agent::image_fit
