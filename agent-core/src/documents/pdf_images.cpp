/*
 * Opens the PDF from memory with qpdf, has the page tree checked, then goes through one page's
 * image objects and sorts each by its filter. A lone DCTDecode stream is passed on untouched; raw
 * samples and inflated Flate samples go through samples_to_png. What yields no PNG leaves only a
 * description. Failures count for less the further in they occur: a bad document or page number
 * throws, an unreadable image list gives an empty result, and a bad image costs only itself.
 */
#include "agent-core/src/documents/pdf_images.h"

// qpdf's handles are std::shared_ptr throughout; its old PointerHolder type is not used.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <zlib.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "agent-core/src/documents/images/image_fit.h"
#include "agent-core/src/documents/pdf_page_tree.h"
#include "platform/base/error.h"

namespace lumadrift::agent::pdf {
namespace {

std::string strip_slash(const std::string& name) { return !name.empty() && name[0] == '/' ? name.substr(1) : name; }

// Inflates a zlib stream; nothing when it is damaged or inflates past the limit.
std::optional<std::string> inflate_limited(const std::string& data, size_t limit) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char chunk[65536];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(chunk, sizeof chunk - z.avail_out);
    // Checked after each chunk, so memory passes the limit by at most one 64 KiB chunk before the
    // stream is refused.
    if (out.size() > limit) {
      inflateEnd(&z);
      return std::nullopt;
    }
    // Input used up with room left in the chunk means the stream is cut short. A full chunk may
    // still have output pending, so that case goes round again.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END && out.empty()) return std::nullopt;
  return out;
}

std::string buffer_text(const std::shared_ptr<Buffer>& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// 8-bit grey or RGB samples, or one-bit grey rows, as PNG; nothing when the layout is unsupported.
std::optional<std::string> samples_to_png(const std::string& data, int64_t w, int64_t h,
                                          const std::optional<std::string>& space, std::optional<int64_t> bits) {
  // Sides below 2^32 keep the later uint32_t casts lossless and let uw * uh fit in 64 bits.
  if (w < 0 || h < 0 || w >= (int64_t{1} << 32) || h >= (int64_t{1} << 32) || !space || !bits) return std::nullopt;
  const uint64_t uw = static_cast<uint64_t>(w), uh = static_cast<uint64_t>(h);
  try {
    if (*space == "DeviceGray" && *bits == 8) {
      // Counts the full rows present, with no product to overflow: 60000 bytes at width 300 make
      // 200 rows, so height 201 is refused. Surplus bytes are tolerated, and max() avoids dividing
      // by a zero width.
      if (data.size() / std::max<uint64_t>(uw, 1) < uh) return std::nullopt;
      return image_fit::encode_png_samples(data, static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1);
    }
    if (*space == "DeviceGray" && *bits == 1) {
      // Rows start on a byte boundary: 10 pixels take 2 bytes, and the last 6 bits are padding.
      const uint64_t stride = (uw + 7) / 8;
      if (stride != 0 && data.size() / stride < uh) return std::nullopt;
      // Each bit becomes a byte: the expanded image is held to the same limit as inflated samples
      // before anything is allocated (a page of packed bits can stand for gigabytes of pixels).
      if (uh != 0 && uw > kMaxInflatedBytes / uh) return std::nullopt;
      std::string grey(static_cast<size_t>(uw * uh), '\0');
      for (uint64_t y = 0; y < uh; ++y) {
        for (uint64_t x = 0; x < uw; ++x) {
          const auto byte = static_cast<unsigned char>(data[static_cast<size_t>(y * stride + x / 8)]);
          // The leftmost pixel is the highest bit: x = 9 reads byte 1 of its row with mask 0x40. A
          // set bit becomes 255, a clear one stays 0.
          if (byte & (0x80 >> (x % 8))) grey[static_cast<size_t>(y * uw + x)] = static_cast<char>(255);
        }
      }
      return image_fit::encode_png_samples(grey, static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1);
    }
    if (*space == "DeviceRGB" && *bits == 8) {
      // Three bytes per pixel can exceed 64 bits at the largest sides, hence the 128-bit product.
      const unsigned __int128 need = static_cast<unsigned __int128>(uw) * uh * 3;
      if (need > data.size()) return std::nullopt;
      return image_fit::encode_png_samples(data, static_cast<uint32_t>(w), static_cast<uint32_t>(h), 3);
    }
  } catch (const Error&) {
  }
  // Reached for other colour spaces or depths, and when the encoder throws Error.
  return std::nullopt;
}

}  // namespace

PageImages extract_page_images(std::string_view bytes, uint64_t page) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.setAttemptRecovery(false);
  try {
    // qpdf reads from the caller's buffer without copying it, so `bytes` must stay valid while
    // `pdf` lives; both last for this call.
    pdf.processMemoryFile("document.pdf", bytes.data(), bytes.size(), "");
  } catch (const QPDFExc& e) {
    if (e.getErrorCode() == qpdf_e_password)
      throw Error(fmt::format("encrypted PDF requires a password: {}", e.what()));
    throw Error(e.what());
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
  // Must run before getAllPages, which walks the tree itself.
  checked_page_count(pdf);
  std::vector<QPDFPageObjectHelper> pages;
  try {
    pages = QPDFPageDocumentHelper(pdf).getAllPages();
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
  // Pages count from 1; refusing 0 here also keeps page - 1 from wrapping round.
  if (page == 0 || page > pages.size()) {
    throw Error(fmt::format("page {} is out of range (document has {} pages)", page, pages.size()));
  }
  PageImages out;
  std::map<std::string, QPDFObjectHandle> objects;
  try {
    objects = pages[page - 1].getImages();
  } catch (const std::exception&) {
    return out;
  }
  const auto note = [&](const std::string& text) {
    if (std::find(out.unsupported.begin(), out.unsupported.end(), text) == out.unsupported.end()) {
      out.unsupported.push_back(text);
    }
  };
  for (auto& [name, image] : objects) {
    // Declared outside the try so that the handler can still name the image.
    std::string description;
    try {
      QPDFObjectHandle dict = image.getDict();
      const auto integer = [&](const char* key) -> std::optional<int64_t> {
        QPDFObjectHandle v = dict.getKey(key);
        return v.isInteger() ? std::optional<int64_t>(v.getIntValue()) : std::nullopt;
      };
      const int64_t w = integer("/Width").value_or(0), h = integer("/Height").value_or(0);
      // Skipped without a note only when both sides are small: 150 x 900 is kept, 150 x 150 is
      // not. A missing or non-integer side counts as 0.
      if (w < kMinImageSide && h < kMinImageSide) continue;
      std::optional<std::string> space;
      // A colour space given as an array, such as an indexed one, leaves this empty, so its
      // samples end up as unsupported.
      if (QPDFObjectHandle cs = dict.getKey("/ColorSpace"); cs.isName()) space = strip_slash(cs.getName());
      const std::optional<int64_t> bits = integer("/BitsPerComponent");
      std::vector<std::string> filters;
      if (QPDFObjectHandle f = dict.getKey("/Filter"); f.isName()) {
        filters.push_back(strip_slash(f.getName()));
      } else if (f.isArray()) {
        for (int i = 0; i < f.getArrayNItems(); ++i) {
          QPDFObjectHandle item = f.getArrayItem(i);
          // The placeholder keeps the filter count right, so a chain with an odd entry can't pass
          // for a single filter.
          filters.push_back(item.isName() ? strip_slash(item.getName()) : "?");
        }
      }
      if (filters.empty()) {
        description = fmt::format("raw {} {}-bit", space.value_or("unknown"), bits.value_or(0));
      } else {
        for (size_t i = 0; i < filters.size(); ++i) description += (i ? "+" : "") + filters[i];
      }
      // JPEG sides reach this without a range check, so negative ones become 0 and huge ones
      // UINT32_MAX.
      const auto fit32 = [](int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX)); };
      if (filters.size() == 1 && filters[0] == "DCTDecode") {
        out.images.push_back(PageImage{buffer_text(image.getRawStreamData()), "image/jpeg", fit32(w), fit32(h)});
        continue;
      }
      std::optional<std::string> samples;
      if (filters.empty()) {
        samples = buffer_text(image.getRawStreamData());
      } else if (filters.size() == 1 && filters[0] == "FlateDecode") {
        samples = inflate_limited(buffer_text(image.getRawStreamData()), kMaxInflatedBytes);
      }
      std::optional<std::string> png = samples ? samples_to_png(*samples, w, h, space, bits) : std::nullopt;
      if (!png) {
        note(description);
        continue;
      }
      out.images.push_back(PageImage{std::move(*png), "image/png", fit32(w), fit32(h)});
    } catch (const std::exception&) {
      // A failed fetch of one image: it is left out and named.
      if (!description.empty()) note(description);
    }
  }
  // The map yields images in name order, and the stable sort keeps that order for equal areas. The
  // area is computed in 64 bits, since two 32-bit sides can overflow 32.
  std::stable_sort(out.images.begin(), out.images.end(), [](const PageImage& a, const PageImage& b) {
    return uint64_t{a.width} * a.height > uint64_t{b.width} * b.height;
  });
  return out;
}

}  // namespace lumadrift::agent::pdf
