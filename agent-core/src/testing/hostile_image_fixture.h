#pragma once
// Hostile images made in a few lines for tests and benchmarks: a progressive JPEG whose header
// declares 30000 x 30000 pixels, a JPEG whose last scan repeats, and an animated PNG.

#include <jpeglib.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumadrift::agent::testing {

// A progressive JPEG of a smooth w × h picture.
inline std::string progressive_jpeg(uint32_t w, uint32_t h) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = w;
  info.image_height = h;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::string row(static_cast<size_t>(w) * 3, '\0');
  while (info.next_scanline < h) {
    for (uint32_t x = 0; x < w * 3; ++x) row[x] = static_cast<char>((x + info.next_scanline) % 251);
    JSAMPROW rows[] = {reinterpret_cast<JSAMPLE*>(row.data())};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

// A small progressive JPEG whose frame header says side × side.
inline std::string declared_progressive_jpeg(uint16_t side) {
  std::string jpeg = progressive_jpeg(64, 64);
  const size_t sof = jpeg.find("\xFF\xC2");
  jpeg[sof + 5] = static_cast<char>(side >> 8);
  jpeg[sof + 6] = static_cast<char>(side & 0xFF);
  jpeg[sof + 7] = static_cast<char>(side >> 8);
  jpeg[sof + 8] = static_cast<char>(side & 0xFF);
  return jpeg;
}

// A progressive JPEG whose last scan is written `times` times more before its end.
inline std::string repeated_scan_jpeg(size_t times) {
  std::string jpeg = progressive_jpeg(64, 64);
  const size_t last = jpeg.rfind("\xFF\xDA");
  const std::string scan = jpeg.substr(last, jpeg.size() - 2 - last);
  std::string out = jpeg.substr(0, jpeg.size() - 2);
  out.reserve(out.size() + scan.size() * times + 2);
  for (size_t i = 0; i < times; ++i) out += scan;
  return out + "\xFF\xD9";
}

// `png` with an animation control chunk declaring `frames` frames, and the first frame's control
// chunk, before its image data: an animated PNG whose default image is its first frame.
inline std::string animated_png(const std::string& png, uint32_t frames) {
  const auto chunk = [](const std::string& type, const std::string& data) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((data.size() >> shift) & 0xFF);
    const std::string body = type + data;
    out += body;
    const auto sum = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((sum >> shift) & 0xFF);
    return out;
  };
  const auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  const size_t ihdr_end = 8 + 8 + 13 + 4;
  const std::string width = png.substr(16, 4), height = png.substr(20, 4);
  const std::string actl = chunk("acTL", be32(frames) + be32(0));
  const std::string fctl =
      chunk("fcTL", be32(0) + width + height + be32(0) + be32(0) + std::string("\0\1\0\x64\0\0", 6));
  return png.substr(0, ihdr_end) + actl + fctl + png.substr(ihdr_end);
}

}  // namespace lumadrift::agent::testing
