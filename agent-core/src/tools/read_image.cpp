/*
 * Turns images and fetched text into the text the read tool returns. The functions that take a
 * path load the file through load_image, which checks its size and hands the bytes to
 * build_loaded_image for the "[Image: ...]" header; the ones that take a LoadedImage start from
 * there. Raster pictures pass through the decoding worker before they reach a model, while SVG is
 * returned as text. A file that cannot be loaded becomes a failed ReadOutcome, whereas a picture
 * that cannot be decoded, or a question that gets no answer, is explained in an ordinary result
 * under the header.
 */
#include "agent-core/src/tools/read_image.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "agent-core/src/documents/decode_worker/decoders.h"
#include "agent-core/src/documents/images/image_fit.h"
#include "platform/base/ascii.h"
#include "platform/base/encoding.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"

namespace lumadrift::agent::tools {
namespace {

// Each byte goes through uint8_t first: where char is signed, a byte such as 0x89 would otherwise
// widen to a negative number and spoil the upper bits. None of these readers checks bounds, so
// callers test the size beforehand.
uint32_t be32(std::string_view b, size_t i) {
  return (uint32_t(uint8_t(b[i])) << 24) | (uint32_t(uint8_t(b[i + 1])) << 16) | (uint32_t(uint8_t(b[i + 2])) << 8) |
         uint32_t(uint8_t(b[i + 3]));
}
uint32_t be16(std::string_view b, size_t i) { return (uint32_t(uint8_t(b[i])) << 8) | uint32_t(uint8_t(b[i + 1])); }
uint32_t le16(std::string_view b, size_t i) { return uint32_t(uint8_t(b[i])) | (uint32_t(uint8_t(b[i + 1])) << 8); }
// Signed, because a BMP may store a negative height to say that its rows run from top to bottom.
int32_t le32s(std::string_view b, size_t i) {
  return static_cast<int32_t>(uint32_t(uint8_t(b[i])) | (uint32_t(uint8_t(b[i + 1])) << 8) |
                              (uint32_t(uint8_t(b[i + 2])) << 16) | (uint32_t(uint8_t(b[i + 3])) << 24));
}

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Compares exactly, so the extension has to come in lower case and without a dot. Keep the list in
// step with is_image_extension, or a new format is labelled application/octet-stream.
std::string mime_of(std::string_view ext) {
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "bmp") return "image/bmp";
  if (ext == "ico") return "image/x-icon";
  if (ext == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

// Both figures are rounded to one decimal, so a file one byte over the limit reads "20.0 MB, max
// 20.0 MB".
std::string too_large(uint64_t size) {
  return fmt::format("Image too large ({:.1f} MB, max {:.1f} MB)", static_cast<double>(size) / 1048576.0,
                     static_cast<double>(kMaxImageBytes) / 1048576.0);
}

std::optional<LoadedImage> load_image(const Fs& fs, const std::filesystem::path& path, std::string_view ext,
                                      std::string& failure) {
  uint64_t len = 0;
  try {
    // The size is asked for first so that an oversized file is refused without being read into
    // memory.
    len = fs.metadata(path).len;
  } catch (const Error& e) {
    failure = "Failed to read image metadata: " + e.message();
    return std::nullopt;
  }
  if (len > kMaxImageBytes) {
    failure = too_large(len);
    return std::nullopt;
  }
  std::string bytes;
  try {
    bytes = fs.read(path);
  } catch (const Error& e) {
    failure = "Failed to read image: " + e.message();
    return std::nullopt;
  }
  // The size is checked again there on the bytes really read, which covers a file that grew after
  // the metadata call.
  return build_loaded_image(std::move(bytes), ext, failure);
}

}  // namespace

bool is_image_extension(std::string_view ext) {
  for (std::string_view e : {"jpg", "jpeg", "png", "gif", "webp", "bmp", "ico", "svg"}) {
    if (ext == e) return true;
  }
  return false;
}

// Takes the bare type in lower case: "image/png; q=1" matches nothing and gives "bin", which
// is_image_extension does not accept.
std::string extension_from_mime(std::string_view t) {
  if (t == "image/png" || t == "image/x-png") return "png";
  if (t == "image/jpeg" || t == "image/jpg" || t == "image/pjpeg") return "jpg";
  if (t == "image/gif") return "gif";
  if (t == "image/webp") return "webp";
  if (t == "image/bmp" || t == "image/x-bmp") return "bmp";
  if (t == "image/x-icon" || t == "image/vnd.microsoft.icon") return "ico";
  if (t == "image/svg+xml") return "svg";
  return "bin";
}

// The unit is picked before rounding, so 1024 gives "1.0 KB" and 1048575 still counts as KB and
// prints "1024.0 KB".
std::string format_file_size(uint64_t size) {
  if (size < 1024) return fmt::format("{} B", size);
  if (size < 1048576) return fmt::format("{:.1f} KB", static_cast<double>(size) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(size) / 1048576.0);
}

// Tells whether the leading bytes fit the extension. An extension without a rule here passes, so
// true means "not contradicted", not "recognised".
bool signature_matches_ext(std::string_view b, std::string_view ext) {
  if (ext == "png") return b.size() >= 8 && b.substr(0, 8) == kPngSignature;
  if (ext == "jpg" || ext == "jpeg") return b.size() >= 3 && b.substr(0, 3) == std::string_view("\xFF\xD8\xFF", 3);
  if (ext == "gif") return b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a");
  if (ext == "bmp") return b.size() >= 2 && b.substr(0, 2) == "BM";
  // The explicit length is needed: built from a plain literal, the view would end at the first
  // zero byte and be empty.
  if (ext == "ico") return b.size() >= 4 && b.substr(0, 4) == std::string_view("\0\0\1\0", 4);
  // The size test has to come first, since substr(8, 4) throws on data shorter than eight bytes.
  if (ext == "webp") return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP";
  if (ext == "svg") {
    // SVG has no fixed signature, so the first 4096 bytes are examined as text. If replacing
    // invalid UTF-8 changes them, they were not text, and the file is rejected.
    std::string head = utf8_or_replacement(b.substr(0, std::min<size_t>(b.size(), 4096)));
    if (head != b.substr(0, std::min<size_t>(b.size(), 4096))) return false;
    std::string_view t = head;
    while (t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
    t = trim_start(t);
    if (t.substr(0, 4) == "<svg") return true;
    // After an XML declaration, comments or a doctype may come before the root, so "<svg" is
    // accepted anywhere in the rest of the head and in any letter case.
    if (t.substr(0, 5) == "<?xml") {
      return ascii_lower(t).find("<svg") != std::string::npos;
    }
    return false;
  }
  return true;
}

// Reads width and height from the header bytes without decoding the picture. Data that is too
// short, has the wrong signature or uses an unhandled variant gives "unknown", never an error.
std::string image_dimensions(std::string_view b, std::string_view ext) {
  auto dims = [](uint64_t w, uint64_t h) { return fmt::format("{}x{}", w, h); };
  if (ext == "png") {
    // The signature takes 8 bytes, and the first chunk's length and name 8 more, so the width
    // starts at byte 16 and the height at 20. The last byte read is 23, hence the size test.
    if (b.size() > 23 && b.substr(0, 8) == kPngSignature) return dims(be32(b, 16), be32(b, 20));
  } else if (ext == "gif") {
    if (b.size() > 9 && (b.substr(0, 6) == "GIF89a" || b.substr(0, 6) == "GIF87a")) return dims(le16(b, 6), le16(b, 8));
  } else if (ext == "bmp") {
    if (b.size() > 25 && b.substr(0, 2) == "BM") {
      // Widened to 64 bits before abs, because the smallest 32-bit value has no positive
      // counterpart in 32 bits.
      return dims(static_cast<uint64_t>(std::abs(static_cast<int64_t>(le32s(b, 18)))),
                  static_cast<uint64_t>(std::abs(static_cast<int64_t>(le32s(b, 22)))));
    }
  } else if (ext == "webp") {
    if (b.size() >= 30 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") {
      const auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(b[i])); };
      if (b.substr(12, 4) == "VP8L") {
        // Lossless WebP packs width - 1 and height - 1 into 14 bits each, across byte borders.
        // Bytes 7F C2 77 00 give 1 + (0x7F | 0x02 << 8) = 640 and 1 + (3 | 0x77 << 2) = 480.
        return dims(1 + (u(21) | ((u(22) & 0x3F) << 8)), 1 + ((u(22) >> 6) | (u(23) << 2) | ((u(24) & 0x0F) << 10)));
      }
      // The top two bits of each field hold a scaling hint, so they are masked off to leave the
      // 14-bit size.
      if (b.substr(12, 4) == "VP8 ") return dims(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
    }
  } else if (ext == "jpg" || ext == "jpeg") {
    if (b.size() > 6 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xD8) {
      size_t i = 2;
      // Walks from segment to segment until a frame header turns up. The bound keeps the marker
      // and its two length bytes, i to i + 3, inside the data.
      while (i + 4 < b.size()) {
        if (uint8_t(b[i]) != 0xFF) {
          ++i;
          continue;
        }
        const uint8_t marker = uint8_t(b[i + 1]);
        if (marker == 0xD9) break;
        // C0 to CF are frame headers, which carry the size, except C4 (Huffman tables) and CC
        // (arithmetic coding settings).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC) {
          // After marker, length and one precision byte comes the height at i + 5 and then the
          // width at i + 7, so the two are swapped to print width first.
          if (i + 10 <= b.size()) return dims(be16(b, i + 7), be16(b, i + 5));
          break;
        }
        // The length counts its own two bytes but not the marker's, so a segment at 2 with length
        // 16 leads to 20. Even a length of 0 moves on by two, so the loop ends.
        i = i + 2 + be16(b, i + 2);
      }
    }
  }
  return "unknown";
}

std::optional<LoadedImage> build_loaded_image(std::string bytes, std::string_view ext, std::string& failure) {
  if (bytes.size() > kMaxImageBytes) {
    failure = too_large(bytes.size());
    return std::nullopt;
  }
  LoadedImage image;
  // The header has to be made before bytes is moved below. The extension is taken at its word:
  // bytes of another format still load, with "unknown" as their size.
  image.header = fmt::format("[Image: {}, {}, {}]", ascii_upper(ext), image_dimensions(bytes, ext),
                             format_file_size(bytes.size()));
  image.mime = mime_of(ext);
  image.bytes = std::move(bytes);
  return image;
}

std::string read_image_inline(const LoadedImage& image, std::string_view label,
                              const runtime::CancellationToken& cancel) {
  LD_LOG_INFO("🔧 [tool-result] read: image \"{}\" ({})", label, image.header);
  // Providers refuse large pictures outright; an image they would refuse goes smaller. One that
  // cannot be fitted (too many pixels to decode within the limit, or not decodable at all) is never
  // sent as read: every provider would refuse it, and a format they do not take would reach the
  // model as a page of base64 text.
  std::optional<image_fit::FittedImage> fitted;
  std::string failure = "unknown error";
  try {
    // Works on the bytes in memory, so the file is not opened a second time and the picture sent
    // is the one the header describes.
    fitted = decode_worker::still_image(decode_worker::Input::memory(image.bytes), cancel);
  } catch (const std::exception& e) {
    // Any standard exception ends up as text here, so a picture that cannot be decoded does not
    // fail the whole read.
    failure = e.what();
  }
  if (!fitted) {
    LD_LOG_WARN("🔧 [tool-result] read: image \"{}\" not sent: {}", label, failure);
    return fmt::format(
        "{}\nThe image was not sent to the model: it could not be fitted within the provider's limits (PNG, JPEG, GIF "
        "or WebP, at most {} pixels on the longer side): {}.",
        image.header, image_fit::kMaxSide, failure);
  }
  // Always made anew; only a change of size is worth the model's notice.
  if (image.header.find(fmt::format(", {}x{}, ", fitted->width, fitted->height)) != std::string::npos)
    return fmt::format("{}\ndata:{};base64,{}", image.header, fitted->media_type, base64_encode(fitted->bytes));
  // Also reached when the header says "unknown", as no size can match it then. The media type is
  // that of the new picture, which may differ from image.mime.
  return fmt::format("{} (resized to {}x{} {} for the model)\ndata:{};base64,{}", image.header, fitted->width,
                     fitted->height, fitted->media_type, fitted->media_type, base64_encode(fitted->bytes));
}

ReadOutcome read_image(const Fs& fs, const std::filesystem::path& path, std::string_view ext,
                       const runtime::CancellationToken& cancel) {
  std::string failure;
  auto image = load_image(fs, path, ext, failure);
  if (!image) return ReadOutcome::failure(failure);
  // SVG leaves before the decoding worker is involved; its source goes out as text, with invalid
  // UTF-8 replaced.
  if (ext == "svg") {
    const std::string size = format_file_size(image->bytes.size());
    LD_LOG_INFO("🔧 [tool-result] read: SVG image \"{}\" ({})", path.string(), size);
    return ReadOutcome::result(fmt::format("[Image: SVG, {}]\n\n{}", size, utf8_or_replacement(image->bytes)));
  }
  return ReadOutcome::result(read_image_inline(*image, path.string(), cancel));
}

std::string read_image_metadata_text(const LoadedImage& image, bool vision_available) {
  const char* note =
      vision_available
          ? "To ask about this image, read it again with the \"question\" argument (e.g. {\"path\": \"<this file or "
            "URL>\", \"question\": \"what does this screenshot show?\"}) — a vision model answers and the answer is "
            "returned as text."
          : "No vision model is configured, so this image cannot be analyzed. Configure one under Settings → Auxiliary "
            "Models to enable image questions.";
  return fmt::format(
      "{}\nThe current conversation model does not accept image input, so the image content is omitted.\n{}",
      image.header, note);
}

ReadOutcome read_image_metadata(const Fs& fs, const std::filesystem::path& path, std::string_view ext,
                                bool vision_available) {
  std::string failure;
  // Loads the whole file although just the header is used, so size and read errors are the same as
  // in read_image.
  auto image = load_image(fs, path, ext, failure);
  if (!image) return ReadOutcome::failure(failure);
  LD_LOG_INFO("🔧 [tool-result] read: image metadata \"{}\" (main model has no image input)", path.string());
  return ReadOutcome::result(read_image_metadata_text(*image, vision_available));
}

std::string answer_image_question_bytes(const ImageQuestionResponder* responder, const LoadedImage& image,
                                        std::string_view label, const std::string& question,
                                        const runtime::CancellationToken& cancel) {
  // Checked before decoding, so without a vision model no work is spent on the picture.
  if (!responder) {
    return fmt::format(
        "{}\nNo vision model is configured to answer image questions. Configure one under Settings → Auxiliary Models, "
        "or read this file again without \"question\".",
        image.header);
  }
  LD_LOG_INFO("🔧 [tool-call] read: image question \"{}\" ({})", label, question);
  image_fit::FittedImage still;
  try {
    still = decode_worker::still_image(decode_worker::Input::memory(image.bytes), cancel);
  } catch (const Error& e) {
    return fmt::format("{}\nThe image could not be prepared for the vision model: {}.", image.header, e.message());
  }
  // Moving still.bytes leaves still.media_type intact, so both can be passed in the same call.
  const auto answer = responder->answer(std::move(still.bytes), still.media_type, question);
  // A missing text marks the failure, not an empty one: an empty answer is still reported as an
  // answer.
  if (!answer.text) {
    return fmt::format(
        "{}\nImage question failed: {}. The vision model may be misconfigured or unreachable; check Settings → "
        "Auxiliary Models. Read the file again without \"question\" for its normal content.",
        image.header, answer.error);
  }
  LD_LOG_INFO("🔧 [tool-result] read: image question answered");
  return fmt::format("{} (analyzed by a vision model)\nQuestion: {}\nAnswer:\n{}", image.header, question,
                     *answer.text);
}

ReadOutcome answer_image_question(const Fs& fs, const ImageQuestionResponder* responder,
                                  const std::filesystem::path& path, std::string_view ext, const std::string& question,
                                  const runtime::CancellationToken& cancel) {
  std::string failure;
  // Loading comes before the check for a responder, so an unreadable file is a failure even when
  // no vision model is set up.
  auto image = load_image(fs, path, ext, failure);
  if (!image) return ReadOutcome::failure(failure);
  return ReadOutcome::result(answer_image_question_bytes(responder, *image, path.string(), question, cancel));
}

std::string read_url_text(std::string_view url, std::string_view body) {
  // A zero byte among the first 8192 marks the body as binary; one further on goes unnoticed, and
  // the body is treated as text.
  if (body.substr(0, std::min<size_t>(body.size(), 8192)).find('\0') != std::string_view::npos) {
    return fmt::format("[URL: {}]\n\nThe response body is binary. Use the web_fetch tool for this resource.", url);
  }
  std::string text = utf8_or_replacement(body);
  constexpr size_t kCut = 102400;
  // Measured after the replacement of invalid bytes, which can make the text longer than the body
  // was.
  if (text.size() > kCut) {
    // Cuts at a character border at or below the limit: a three-byte character starting at byte
    // 102399 is dropped whole, leaving 102399 bytes, while the note still names 102400.
    text.resize(utf8::floor_char_boundary(text, kCut));
    return fmt::format(
        "[URL: {}]\n\n{}\n\n[URL content truncated at {} bytes — use web_fetch to extract the full page]", url, text,
        kCut);
  }
  return fmt::format("[URL: {}]\n\n{}", url, text);
}

}  // namespace lumadrift::agent::tools
