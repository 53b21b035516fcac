#include "agent-core/src/documents/images/image_fit.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <jpeglib.h>

#include <fmt/format.h>

#include "agent-core/src/documents/images/gif_frames.h"
#include "agent-core/src/documents/images/lanczos3.h"
#include "agent-core/src/documents/images/vips_library.h"
#include "platform/base/error.h"

namespace lumadrift::agent::image_fit {
namespace {

constexpr int kJpegQualities[] = {85, 70, 55, 40};
constexpr uint32_t kSmallestSide = 200;

// The tile height sizes the buffers of a pipeline and the line caches of a sequential one, which
// keep tiles of full-width rows: fitting a 6000 × 4000 JPEG (decoded 3000 pixels wide) held 9.2 MB
// of them at the library's default of 128 rows, more than three times the file, and 2.4 MB at 32,
// at the same speed. The library takes it only as a command-line option, so it is parsed from one.
void set_tile_height(int rows) {
  const std::unique_ptr<GOptionContext, decltype(&g_option_context_free)> context(g_option_context_new(nullptr),
                                                                                  g_option_context_free);
  GOptionGroup* group = g_option_group_new("vips", "", "", nullptr, nullptr);
  vips().add_option_entries(group);
  g_option_context_set_main_group(context.get(), group);
  std::string program = "lumadrift";
  std::string option = fmt::format("--vips-tile-height={}", rows);
  char* args[] = {program.data(), option.data(), nullptr};
  char** argv = args;
  int argc = 2;
  GError* error = nullptr;
  if (!g_option_context_parse(context.get(), &argc, &argv, &error)) g_clear_error(&error);
}

void init_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    const VipsFunctions& v = vips();
    // The check VIPS_INIT makes: the library's interface is the one this file was compiled against.
    if (v.version(3) - v.version(5) != VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE || v.init("lumadrift") != 0) {
      throw Error("image library failed to start");
    }
    // Every call works on its own bytes: nothing is worth caching between calls.
    vips().cache_set_max(0);
    vips().cache_set_max_mem(0);
    // One worker per pipeline. Every decoder here delivers its rows in order on one thread, so more
    // workers only wait on it, each holding buffers of its own: fitting a 24-megapixel JPEG took as
    // long with eight as with one, and three times the memory.
    vips().concurrency_set(1);
    set_tile_height(32);
  });
}

std::string take_vips_error() {
  std::string text = vips().error_buffer();
  vips().error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (const auto nl = text.rfind('\n'); nl != std::string::npos) text = text.substr(nl + 1);
  return text.empty() ? "unknown error" : text;
}

// The bytes of one row of a prepared region and where row y starts (VIPS_REGION_SIZEOF_LINE and
// VIPS_REGION_ADDR at the region's left edge, through the loaded library).
size_t region_line_bytes(const VipsRegion* region) {
  return static_cast<size_t>(region->valid.width) * vips().format_sizeof_unsafe(region->im->BandFmt) *
         static_cast<size_t>(region->im->Bands);
}

const VipsPel* region_row(const VipsRegion* region, int y) {
  const size_t pel = vips().format_sizeof_unsafe(region->im->BandFmt) * static_cast<size_t>(region->im->Bands);
  return region->data + static_cast<ptrdiff_t>(y - region->valid.top) * region->bpl -
         static_cast<ptrdiff_t>(region->valid.left) * static_cast<ptrdiff_t>(pel);
}

// Owns one reference of a VipsImage.
class Image {
 public:
  Image() = default;
  explicit Image(VipsImage* image) : image_(image) {}
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  Image(Image&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}
  Image& operator=(Image&& other) noexcept {
    std::swap(image_, other.image_);
    return *this;
  }
  ~Image() {
    if (image_) g_object_unref(image_);
  }
  VipsImage* get() const { return image_; }
  VipsImage** out() { return &image_; }
  uint32_t width() const { return static_cast<uint32_t>(vips().image_get_width(image_)); }
  uint32_t height() const { return static_cast<uint32_t>(vips().image_get_height(image_)); }

 private:
  VipsImage* image_ = nullptr;
};

const char* media_type_of(ImageFormat f) {
  switch (f) {
    case ImageFormat::Png: return "image/png";
    case ImageFormat::Jpeg: return "image/jpeg";
    case ImageFormat::Gif: return "image/gif";
    case ImageFormat::WebP: return "image/webp";
    default: return nullptr;
  }
}

// A GIF's frames can ask for far more canvas than its header declares; the decoder would grow it.
void check_declared_frames(std::string_view bytes, std::string_view what) {
  if (!bytes.starts_with("GIF8")) return;
  try {
    gif_frames::check_gif_frames(bytes, kDecodeMemoryLimit);
  } catch (const Error& e) {
    throw Error(fmt::format("{}: {}", what, e.what()));
  }
}

// Reads the header only; the pixels stay undecoded until something asks for them. Damaged pixel
// data ends the decode at the decoder's first error.
Image open_header(std::string_view bytes, std::string_view what) {
  check_declared_frames(bytes, what);
  init_vips();
  Image image(vips().image_new_from_buffer(bytes.data(), bytes.size(), "", "fail_on", VIPS_FAIL_ON_ERROR, nullptr));
  if (!image.get()) throw Error(fmt::format("{}: {}", what, take_vips_error()));
  return image;
}

uint64_t decode_cost(const Image& image) {
  return static_cast<uint64_t>(image.width()) * image.height() *
         static_cast<uint64_t>(vips().image_get_bands(image.get())) *
         vips().format_sizeof(vips().image_get_format(image.get()));
}

// Decodes the whole image into memory once, under the decode memory limit.
Image decode_full(std::string_view bytes, std::string_view what) {
  Image lazy = open_header(bytes, what);
  if (decode_cost(lazy) > kDecodeMemoryLimit) {
    throw Error(fmt::format("{}: decoding needs {} bytes (limit {})", what, decode_cost(lazy), kDecodeMemoryLimit));
  }
  Image decoded(vips().image_copy_memory(lazy.get()));
  if (!decoded.get()) throw Error(fmt::format("{}: {}", what, take_vips_error()));
  return decoded;
}

// The check of an image from outside: every pixel decoded on the calling thread, any decoder
// warning an error. libvips' threaded sinks can lose an error raised while the last strip is being
// decoded, so a damaged image passed in some runs and not in others; one region prepared on this
// thread over a sequential pipeline reports every error.
Image decode_checked(std::string_view bytes, std::string_view what) {
  check_declared_frames(bytes, what);
  init_vips();
  Image lazy(vips().image_new_from_buffer(bytes.data(), bytes.size(), "", "fail_on", VIPS_FAIL_ON_WARNING, "access",
                                          VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!lazy.get()) throw Error(fmt::format("{}: {}", what, take_vips_error()));
  if (decode_cost(lazy) > kDecodeMemoryLimit) {
    throw Error(fmt::format("{}: decoding needs {} bytes (limit {})", what, decode_cost(lazy), kDecodeMemoryLimit));
  }
  const std::unique_ptr<VipsRegion, decltype(&g_object_unref)> owned(vips().region_new(lazy.get()), g_object_unref);
  VipsRegion* region = owned.get();
  VipsRect all{0, 0, static_cast<int>(lazy.width()), static_cast<int>(lazy.height())};
  if (vips().region_prepare(region, &all) != 0) throw Error(fmt::format("{}: {}", what, take_vips_error()));
  const size_t line = region_line_bytes(region);
  std::string pixels;
  pixels.reserve(line * lazy.height());
  for (int y = 0; y < all.height; ++y) {
    pixels.append(reinterpret_cast<const char*>(region_row(region, y)), line);
  }
  Image raw(vips().image_new_from_memory_copy(pixels.data(), pixels.size(), all.width, all.height,
                                              vips().image_get_bands(lazy.get()), vips().image_get_format(lazy.get())));
  if (!raw.get()) throw Error(fmt::format("{}: {}", what, take_vips_error()));
  Image out;
  if (vips().copy(raw.get(), out.out(), "interpretation", vips().image_get_interpretation(lazy.get()), nullptr) != 0) {
    throw Error(fmt::format("{}: {}", what, take_vips_error()));
  }
  return out;
}

// libjpeg with every warning fatal: the whole scan is decoded and the file read up to its end
// marker. libvips stops at the last row, so entropy data overwritten with zeros (which decodes as
// flat blocks without complaint) and a missing end went unnoticed.
struct StrictJpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void strict_jpeg_exit(j_common_ptr info) {
  auto* errors = reinterpret_cast<StrictJpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

void strict_jpeg_message(j_common_ptr info, int level) {
  if (level < 0) strict_jpeg_exit(info);  // a warning: damaged data
}

void check_jpeg_strictly(std::string_view bytes, std::string_view what) {
  jpeg_decompress_struct info{};
  StrictJpegErrors errors;
  info.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = strict_jpeg_exit;
  errors.pub.emit_message = strict_jpeg_message;
  // From here to the end of the decode nothing owns memory outside libjpeg's pools, so the jump
  // back skips no destructor. Passed-through images are at most kMaxSide on each side.
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&info);
    throw Error(fmt::format("{}: {}", what, errors.message));
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                             info.output_width * static_cast<JDIMENSION>(info.output_components), 1);
  while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, row, 1);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
}

// Runs an encoder into pieces that are joined once it is done. A growing buffer copied out at the
// end would hold the output up to three times over while the encoder still holds its own memory.
std::string save_pieces(const std::function<int(VipsTarget*)>& save, std::string_view what) {
  std::vector<std::string> pieces;
  const std::unique_ptr<VipsTargetCustom, decltype(&g_object_unref)> target(vips().target_custom_new(), g_object_unref);
  const auto write = +[](VipsTargetCustom*, const void* data, gint64 length, void* into) -> gint64 {
    static_cast<std::vector<std::string>*>(into)->emplace_back(static_cast<const char*>(data),
                                                               static_cast<size_t>(length));
    return length;
  };
  g_signal_connect(target.get(), "write", G_CALLBACK(write), &pieces);
  if (save(&target.get()->parent_object) != 0) throw Error(fmt::format("{}: {}", what, take_vips_error()));
  size_t total = 0;
  for (const std::string& piece : pieces) total += piece.size();
  std::string out;
  out.reserve(total);
  for (std::string& piece : pieces) {
    out += piece;
    std::string().swap(piece);
  }
  return out;
}

std::string encode_png(const Image& image) {
  return save_pieces(
      [&](VipsTarget* target) { return vips().pngsave_target(image.get(), target, "compression", 6, nullptr); },
      "PNG encode failed");
}

Image to_rgb8(const Image& image) {
  Image rgb;
  VipsImage* in = image.get();
  Image no_alpha;
  if (vips().image_hasalpha(in)) {
    if (vips().extract_band(in, no_alpha.out(), 0, "n", vips().image_get_bands(in) - 1, nullptr) != 0) {
      throw Error("JPEG encode failed: " + take_vips_error());
    }
    in = no_alpha.get();
  }
  Image srgb;
  if (vips().colourspace(in, srgb.out(), VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
    throw Error("JPEG encode failed: " + take_vips_error());
  }
  if (vips().cast_uchar(srgb.get(), rgb.out(), nullptr) != 0) throw Error("JPEG encode failed: " + take_vips_error());
  return rgb;
}

// Baseline JPEG with the standard Huffman tables. Tables fitted to the image need the whole scan
// buffered before the first byte is written (8 MB of coefficients for a 2000 × 1333 picture, three
// times a 24-megapixel photo's file) for outputs only a few per cent smaller; the standard tables let
// the encoder write as the rows arrive.
std::string encode_jpeg(const Image& rgb, int quality) {
  return save_pieces(
      [&](VipsTarget* target) {
        return vips().jpegsave_target(rgb.get(), target, "Q", quality, "optimize_coding", FALSE, "interlace", FALSE,
                                      nullptr);
      },
      "JPEG encode failed");
}

// `in` reduced to width × height by the Lanczos-3 reducer, as a pipeline: each strip of output
// rows reads only the input rows under it. The library's own reduction weighs the pixels across one
// multiply at a time and took longer than decoding the 24-megapixel JPEG at half size (77 ms against
// 57); this one works on whole vectors (22 ms). The result carries `in`'s metadata, as the library's
// resize does.
Image reduce_lanczos3(const Image& in, uint32_t width, uint32_t height) {
  struct Shared {
    Shared(VipsImage* image, uint32_t w, uint32_t h)
        : input(image),
          reducer(static_cast<uint32_t>(image->Xsize), static_cast<uint32_t>(image->Ysize), w, h,
                  static_cast<uint32_t>(image->Bands)) {
      g_object_ref(input);
    }
    ~Shared() { g_object_unref(input); }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    VipsImage* input;
    Lanczos3Reducer reducer;
  };
  struct Sequence {
    explicit Sequence(VipsImage* input) : region(vips().region_new(input)) {}
    ~Sequence() { g_object_unref(region); }
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;
    VipsRegion* region;
    Lanczos3Rows rows;
  };
  const auto start =
      +[](VipsImage*, void* shared, void*) -> void* { return new Sequence(static_cast<Shared*>(shared)->input); };
  const auto generate = +[](VipsRegion* out, void* sequence, void* shared_data, void*, gboolean*) -> int {
    const auto& shared = *static_cast<const Shared*>(shared_data);
    auto& seq = *static_cast<Sequence*>(sequence);
    const VipsRect& rect = out->valid;
    const Lanczos3Reducer& reducer = shared.reducer;
    const auto top = static_cast<int>(reducer.first_input_row(static_cast<uint32_t>(rect.top)));
    const auto end = static_cast<int>(reducer.first_input_row(static_cast<uint32_t>(rect.top + rect.height - 1)) +
                                      reducer.input_rows_read());
    VipsRect need{0, top, shared.input->Xsize, end - top};
    if (vips().region_prepare(seq.region, &need) != 0) return -1;
    const auto input_row = [&](uint32_t r) { return region_row(seq.region, static_cast<int>(r)); };
    const auto bands = static_cast<size_t>(shared.input->Bands);
    for (int y = rect.top; y < rect.top + rect.height; ++y) {
      auto* row = const_cast<VipsPel*>(region_row(out, y)) + static_cast<size_t>(rect.left) * bands;
      reducer.reduce_row(static_cast<uint32_t>(y), static_cast<uint32_t>(rect.left),
                         static_cast<uint32_t>(rect.left + rect.width), input_row, row, seq.rows);
    }
    return 0;
  };
  const auto stop = +[](void* sequence, void*, void*) -> int {
    delete static_cast<Sequence*>(sequence);
    return 0;
  };
  Image out(vips().image_new());
  if (vips().image_pipelinev(out.get(), VIPS_DEMAND_STYLE_FATSTRIP, in.get(), nullptr) != 0) {
    throw Error("could not decode image: " + take_vips_error());
  }
  out.get()->Xsize = static_cast<int>(width);
  out.get()->Ysize = static_cast<int>(height);
  auto* shared = new Shared(in.get(), width, height);
  // Freed with the image, after the last strip has been made and every sequence stopped.
  g_object_set_data_full(
      G_OBJECT(out.get()), "lumadrift-lanczos3", shared, +[](gpointer data) { delete static_cast<Shared*>(data); });
  if (vips().image_generate(out.get(), start, generate, stop, shared, nullptr) != 0) {
    throw Error("could not decode image: " + take_vips_error());
  }
  return out;
}

// Whether the Lanczos-3 reducer makes what the library's resize would: 8-bit pixels of one to four
// bands, reduced by less than four on each axis. From four on the library first averages whole
// blocks of pixels, which the reducer does not.
bool reducer_applies(const Image& in, uint32_t width, uint32_t height) {
  VipsImage* image = in.get();
  return image->BandFmt == VIPS_FORMAT_UCHAR && image->Coding == VIPS_CODING_NONE && image->Bands >= 1 &&
         image->Bands <= 4 && width <= in.width() && height <= in.height() && in.width() < 4 * width &&
         in.height() < 4 * height;
}

// The image decoded and fitted within side × side, aspect kept (the longer side becomes `side`, the
// other is rounded and at least 1), Lanczos-3; unscaled when it already fits. The result is a
// pipeline, not pixels: the decoder streams its rows into the resize and whatever reads the result
// (an encoder) pulls them through, so a 24-megapixel photo never costs its 72 MB of full-size pixels.
// A JPEG is first reduced inside the decoder by the largest power of two, up to 8, that keeps its
// longer side at least `side`; Lanczos-3 makes the rest of the way. It can be read once.
int decoder_shrink(ImageFormat format, uint32_t longer, uint32_t side) {
  int shrink = 1;
  if (format == ImageFormat::Jpeg) {
    while (shrink < 8 && longer / static_cast<uint32_t>(shrink * 2) >= side) shrink *= 2;
  }
  return shrink;
}

Image scaled_pipeline(std::string_view bytes, ImageFormat format, uint32_t w, uint32_t h, uint32_t side) {
  const uint32_t longer = std::max(w, h);
  const int shrink = decoder_shrink(format, longer, side);
  Image lazy(shrink > 1 ? vips().image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                                       "fail_on", VIPS_FAIL_ON_ERROR, "shrink", shrink, nullptr)
                        : vips().image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                                       "fail_on", VIPS_FAIL_ON_ERROR, nullptr));
  if (!lazy.get()) throw Error("could not decode image: " + take_vips_error());
  if (longer <= side) return lazy;
  const auto other = [&](uint32_t v) {
    return std::max<uint32_t>(1, static_cast<uint32_t>(std::llround(static_cast<double>(v) * side / longer)));
  };
  const uint32_t tw = w >= h ? side : other(w);
  const uint32_t th = w >= h ? other(h) : side;
  if (reducer_applies(lazy, tw, th)) return reduce_lanczos3(lazy, tw, th);
  Image scaled;
  if (vips().resize(lazy.get(), scaled.out(), static_cast<double>(tw) / lazy.width(), "vscale",
                    static_cast<double>(th) / lazy.height(), "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0) {
    throw Error("could not decode image: " + take_vips_error());
  }
  return scaled;
}

// The fitted pixels decoded into memory, for images that need more than one encode at a side.
Image decode_scaled(std::string_view bytes, ImageFormat format, uint32_t w, uint32_t h, uint32_t side) {
  const Image scaled = scaled_pipeline(bytes, format, w, h, side);
  Image decoded(vips().image_copy_memory(scaled.get()));
  if (!decoded.get()) throw Error("could not decode image: " + take_vips_error());
  return decoded;
}

FittedImage fitted(std::string bytes, std::string media_type, uint32_t width, uint32_t height) {
  return FittedImage{std::move(bytes), std::move(media_type), width, height, true};
}

}  // namespace

std::optional<ImageFormat> detect_format(std::string_view b) {
  const auto starts = [&](std::string_view magic, size_t at = 0) {
    return b.size() >= at + magic.size() && b.substr(at, magic.size()) == magic;
  };
  using namespace std::string_view_literals;
  if (starts("\x89PNG\r\n\x1a\n"sv)) return ImageFormat::Png;
  if (starts("\xff\xd8\xff"sv)) return ImageFormat::Jpeg;
  if (starts("GIF87a"sv) || starts("GIF89a"sv)) return ImageFormat::Gif;
  if (starts("RIFF"sv) && starts("WEBP"sv, 8)) return ImageFormat::WebP;
  if (starts("BM"sv)) return ImageFormat::Bmp;
  if (starts("II*\0"sv) || starts("MM\0*"sv)) return ImageFormat::Tiff;
  if (starts("\0\0\1\0"sv)) return ImageFormat::Ico;
  return std::nullopt;
}

FittedImage fit_image(std::string_view bytes) {
  const auto format = detect_format(bytes);
  if (!format) throw Error("unknown image format");
  if (*format == ImageFormat::Tiff || *format == ImageFormat::Ico) {
    throw Error("unreadable image: no decoder for this image format");
  }
  const Image header = open_header(bytes, "unreadable image");
  const uint32_t width = header.width(), height = header.height();
  const uint64_t pixels = static_cast<uint64_t>(width) * height;
  if (pixels == 0) throw Error("image has no pixels");

  if (pixels < kMinPixels) {
    const Image decoded = decode_full(bytes, "could not decode image");
    int k = 2;
    while (pixels * static_cast<uint64_t>(k) * k < kMinPixels) ++k;
    Image zoomed;
    if (vips().zoom(decoded.get(), zoomed.out(), k, k, nullptr) != 0) {
      throw Error("could not decode image: " + take_vips_error());
    }
    return fitted(encode_png(zoomed), "image/png", zoomed.width(), zoomed.height());
  }

  const uint32_t longer = std::max(width, height);
  if (const char* media = media_type_of(*format); media && bytes.size() <= kMaxImageBytes && longer <= kMaxSide) {
    return FittedImage{std::string(bytes), media, width, height, false};
  }

  // What the decoder makes: a JPEG is decoded already reduced (a 30000 x 30000 photo as 3750 x 3750).
  const auto shrink = static_cast<uint64_t>(decoder_shrink(*format, longer, std::min(longer, kMaxSide)));
  const uint64_t cost = decode_cost(header) / (shrink * shrink);
  if (cost > kDecodeMemoryLimit) {
    throw Error(fmt::format("could not decode image: decoding needs {} bytes (limit {})", cost, kDecodeMemoryLimit));
  }
  const bool alpha = vips().image_hasalpha(header.get());
  uint32_t side = std::min(longer, kMaxSide);
  for (;;) {
    // The encodes tried at this side, in order: PNG when there is alpha, then JPEG at falling
    // qualities (0 stands for PNG).
    std::vector<int> attempts;
    if (alpha) attempts.push_back(0);
    attempts.insert(attempts.end(), std::begin(kJpegQualities), std::end(kJpegQualities));
    const auto encode = [](const Image& image, int attempt) {
      return attempt == 0 ? encode_png(image) : encode_jpeg(to_rgb8(image), attempt);
    };
    const auto media = [](int attempt) { return attempt == 0 ? "image/png" : "image/jpeg"; };
    // The first encode reads straight from the decoder, so the fitted pixels are never held whole;
    // it nearly always fits. Otherwise the pixels are decoded once into memory for the other
    // attempts, as if they had been held from the start: the bytes of every attempt are the same
    // either way, and a failed first encode is made again from there, where a decode failure is
    // told from an encode failure.
    size_t from = 0;
    try {
      const Image stream = scaled_pipeline(bytes, *format, width, height, side);
      std::string out = encode(stream, attempts[0]);
      if (out.size() <= kMaxImageBytes)
        return fitted(std::move(out), media(attempts[0]), stream.width(), stream.height());
      from = 1;
    } catch (const Error&) {
    }
    const Image scaled = decode_scaled(bytes, *format, width, height, side);
    for (size_t i = from; i < attempts.size(); ++i) {
      std::string out = encode(scaled, attempts[i]);
      if (out.size() <= kMaxImageBytes) {
        return fitted(std::move(out), media(attempts[i]), scaled.width(), scaled.height());
      }
    }
    const double next = std::clamp(side * 0.75, 0.0, 4294967295.0);
    if (static_cast<uint32_t>(next) < kSmallestSide) {
      throw Error(
          fmt::format("image is too large to send even at {}x{} (limit {} MB)", scaled.width(), scaled.height(), 5));
    }
    side = static_cast<uint32_t>(next);
  }
}

void start_image_library() { init_vips(); }

FittedImage still_image(std::string_view bytes) {
  FittedImage first = fit_image(bytes);
  // The fitter's own encodes are a single PNG image or a baseline JPEG already.
  if (first.reencoded) return first;
  // Passed through as given: every pixel of the first frame decoded, then encoded afresh, so what
  // leaves is never the input's own bytes (its frames, its scans, its chunks).
  const Image decoded = decode_checked(first.bytes, "could not decode image");
  const std::string fresh =
      first.media_type == "image/jpeg" ? encode_jpeg(to_rgb8(decoded), kJpegQualities[0]) : encode_png(decoded);
  FittedImage second = fit_image(fresh);
  second.reencoded = true;
  return second;
}

FittedImage fit_untrusted_image(std::string_view bytes) {
  FittedImage first = fit_image(bytes);
  if (first.reencoded) return first;
  if (first.media_type == "image/jpeg") {
    check_jpeg_strictly(first.bytes, "could not decode image");
    return first;
  }
  const Image decoded = decode_checked(first.bytes, "could not decode image");
  if (first.media_type != "image/png") return first;
  const std::string fresh = encode_png(decoded);
  FittedImage second = fit_image(fresh);
  second.reencoded = true;
  return second;
}

RgbaImage decode_rgba(std::string_view bytes) {
  if (!detect_format(bytes)) throw Error("The image format could not be determined");
  const Image decoded = decode_full(bytes, "decode failed");
  Image srgb;
  if (vips().colourspace(decoded.get(), srgb.out(), VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
    throw Error(take_vips_error());
  }
  Image uchar;
  if (vips().cast_uchar(srgb.get(), uchar.out(), nullptr) != 0) throw Error(take_vips_error());
  Image rgba;
  if (vips().image_hasalpha(uchar.get())) {
    rgba = std::move(uchar);
  } else if (vips().bandjoin_const1(uchar.get(), rgba.out(), 255.0, nullptr) != 0) {
    throw Error(take_vips_error());
  }
  size_t size = 0;
  void* memory = vips().image_write_to_memory(rgba.get(), &size);
  if (!memory) throw Error(take_vips_error());
  RgbaImage out{rgba.width(), rgba.height(), std::string(static_cast<const char*>(memory), size)};
  g_free(memory);
  return out;
}

RgbaImage resize_rgba(const RgbaImage& image, uint32_t width, uint32_t height) {
  init_vips();
  if (image.width == width && image.height == height) return image;
  Image raw(vips().image_new_from_memory(image.pixels.data(), image.pixels.size(), static_cast<int>(image.width),
                                         static_cast<int>(image.height), 4, VIPS_FORMAT_UCHAR));
  if (!raw.get()) throw Error(take_vips_error());
  Image resized;
  if (vips().resize(raw.get(), resized.out(), static_cast<double>(width) / image.width, "vscale",
                    static_cast<double>(height) / image.height, "kernel", VIPS_KERNEL_LINEAR, nullptr) != 0) {
    throw Error(take_vips_error());
  }
  Image exact;
  // Rounding inside the resampler may leave a pixel more or less; the tile size is exact.
  if (vips().embed(resized.get(), exact.out(), 0, 0, static_cast<int>(width), static_cast<int>(height), "extend",
                   VIPS_EXTEND_COPY, nullptr) != 0) {
    throw Error(take_vips_error());
  }
  size_t size = 0;
  void* memory = vips().image_write_to_memory(exact.get(), &size);
  if (!memory) throw Error(take_vips_error());
  RgbaImage out{width, height, std::string(static_cast<const char*>(memory), size)};
  g_free(memory);
  return out;
}

std::string encode_png_samples(std::string_view samples, uint32_t width, uint32_t height, int channels) {
  init_vips();
  const size_t need = static_cast<size_t>(width) * height * static_cast<size_t>(channels);
  if (samples.size() < need) throw Error("PNG encode failed: too few samples");
  Image raw(vips().image_new_from_memory(samples.data(), need, static_cast<int>(width), static_cast<int>(height),
                                         channels, VIPS_FORMAT_UCHAR));
  if (!raw.get()) throw Error("PNG encode failed: " + take_vips_error());
  Image tagged;
  const VipsInterpretation kind = channels <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
  if (vips().copy(raw.get(), tagged.out(), "interpretation", kind, nullptr) != 0) {
    throw Error("PNG encode failed: " + take_vips_error());
  }
  return encode_png(tagged);
}

}  // namespace lumadrift::agent::image_fit
