// One archive frame rendered and PNG-encoded, for each font: a full page of transcript text with
// dimmed tool output. Target: under 30 ms per frame. The reference is the PNG encoding alone of
// the same pixels.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agent-core/src/snapcompact/fonts.h"
#include "agent-core/src/snapcompact/frame.h"
#include "agent-core/src/snapcompact/wrap.h"

namespace {

using namespace lumadrift::agent::snapcompact;

std::vector<std::u32string> page(size_t rows, size_t columns, std::u32string_view words) {
  // Repeats words until there is a character for every cell, 71 * 196 = 13,916 for the bitmap
  // page. words must not be empty, or the loop would not end.
  std::u32string text;
  while (text.size() < rows * columns) text += words;
  auto lines = wrap(text, columns, true);
  // Makes the page exactly rows long: surplus lines are dropped, missing ones are added empty.
  lines.resize(rows);
  return lines;
}

// The page sizes below follow from these cells: 1568 / 8 = 196 columns and 1568 / 22 = 71 whole
// rows, with 6 pixels over; the outline cell gives 1568 / 16 = 98 both ways.
constexpr FrameGeometry kBitmap{8, 22, 1568, 1568};
constexpr FrameGeometry kOutline{16, 16, 1568, 1568};

void BM_BitmapFrameRenderAndEncode(benchmark::State& state) {
  const auto lines =
      page(71, 196, U"user: why does the build fail? \x0Etool bash: make -j4 exit 2\x0F assistant: the header moved. ");
  (void)bitmap_font(), (void)outline_font();
  // Both fonts were asked for once above, so whatever their first call costs stays out of the
  // timing.
  for (auto _ : state) {
    FramePixels f = render_bdf_frame(lines, bitmap_font(), outline_font(), kBitmap);
    benchmark::DoNotOptimize(encode_indexed_png(f.pixels, kBitmap.width, f.height));
  }
}
BENCHMARK(BM_BitmapFrameRenderAndEncode)->Unit(benchmark::kMillisecond);

void BM_BitmapFrameEncodeOnly(benchmark::State& state) {
  const auto lines =
      page(71, 196, U"user: why does the build fail? \x0Etool bash: make -j4 exit 2\x0F assistant: the header moved. ");
  // Rendered once outside the loop, from the same text and geometry as the benchmark above, so the
  // difference between the two figures is the cost of rendering.
  const FramePixels f = render_bdf_frame(lines, bitmap_font(), outline_font(), kBitmap);
  for (auto _ : state) benchmark::DoNotOptimize(encode_indexed_png(f.pixels, kBitmap.width, f.height));
}
BENCHMARK(BM_BitmapFrameEncodeOnly)->Unit(benchmark::kMillisecond);

void BM_OutlineFrameRenderAndEncode(benchmark::State& state) {
  const auto lines = page(
      98, 98,
      U"\u7528\u6237\uFF1A\u4E3A\u4EC0\u4E48\u6784\u5EFA\u5931\u8D25\uFF1F \u52A9\u624B\uFF1A\u5934\u6587\u4EF6\u79FB\u52A8\u4E86\u3002 ");
  (void)outline_font();
  for (auto _ : state) {
    FramePixels f = render_silver_frame(lines, outline_font(), kOutline);
    // This frame goes through the RGB encoder, not the indexed one, so the encode-only figure is
    // no baseline for it.
    benchmark::DoNotOptimize(encode_rgb_png(f.pixels, kOutline.width, f.height));
  }
}
BENCHMARK(BM_OutlineFrameRenderAndEncode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
