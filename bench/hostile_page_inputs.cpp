// Writes the hostile inputs that reach the page into a folder, for bench/hostile_inputs_web.sh:
// the images and figures the composer is given (an animated PNG of 2000², a JPEG whose last scan
// repeats 277,422 times, the SVG figures of hostile_svgs.h) and a page body that inflates from 3 MB
// to 3 GB (bomb.html.gz, served with "content-encoding: gzip").
// Usage: hostile_page_inputs <folder>

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent-core/src/documents/images/image_fit.h"
#include "agent-core/src/testing/hostile_image_fixture.h"
#include "bench/hostile_svgs.h"

namespace {

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A gzip member whose text is a page start and then `size` bytes of one letter.
bool write_bomb(const std::filesystem::path& path, uint64_t size) {
  gzFile out = gzopen(path.c_str(), "wb9");
  if (!out) return false;
  const std::string head = "<!doctype html><html><body><p>";
  gzwrite(out, head.data(), static_cast<unsigned>(head.size()));
  const std::string block(1 << 20, 'a');
  for (uint64_t written = 0; written < size; written += block.size()) {
    if (gzwrite(out, block.data(), static_cast<unsigned>(block.size())) == 0) break;
  }
  return gzclose(out) == Z_OK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  namespace testing = lumadrift::agent::testing;
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  std::string samples(size_t{2000} * 2000 * 3, '\0');
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<char>((i * 7) % 251);
  write(folder / "animated.png",
        testing::animated_png(lumadrift::agent::image_fit::encode_png_samples(samples, 2000, 2000, 3), 200));
  write(folder / "repeated_scan.jpg", testing::repeated_scan_jpeg(277'422));
  write(folder / "nested_uses.svg", lumadrift::bench::svg_nested_uses());
  write(folder / "nested_markers.svg", lumadrift::bench::svg_nested_markers());
  write(folder / "turbulence.svg", lumadrift::bench::svg_turbulence());
  return write_bomb(folder / "bomb.html.gz", uint64_t{3} << 30) ? 0 : 1;
}
