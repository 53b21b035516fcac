// prepare_svg_figure on a 200 KB figure of the kind a model writes for a dense chart or diagram:
// gradients, a style sheet with keyframes, many paths and labels with theme references, and a few
// hostile pieces to remove. Target: under 5 ms. The reference is pugixml alone reading the same
// text, the floor for any pipeline that parses it. Closing a cut-off figure is linear: 262 KB of
// open groups followed by end tags of names never opened, the worst case of a stack search, under
// 5 ms as well.

#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "agent-core/src/svg_figure/prepare_svg_figure.h"
#include "agent-core/src/svg_figure/repair.h"
#include "bench/core_share.h"

namespace {

using namespace lumadrift::agent::svg;

std::string figure(size_t target_bytes) {
  std::string s =
      R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 640 400">)~";
  s +=
      R"~(<defs><linearGradient id="g"><stop offset="0" stop-color="var(--c1)"/><stop offset="1" stop-color="var(--c2)"/></linearGradient></defs>)~";
  s += "<style>.a{fill:var(--accent);animation:pulse 2s infinite}@keyframes pulse{from{opacity:.4}to{opacity:1}}"
       "@media (prefers-reduced-motion){.a{animation:none}}</style>";
  for (int i = 0; s.size() + 400 < target_bytes; ++i) {
    s += fmt::format(
        R"~(<g transform="translate({} {})" onclick="alert(1)"><path d="M0 0L{} {}Q{} {} {} {}Z" fill="url(#g)" stroke="var(--border)" stroke-width="1.5"/>)~"
        R"~(<text x="4" y="14" font-size="14" fill="var(--fg)">Series {} &amp; value {}</text><use xlink:href="#g"/></g>)~",
        i % 640, i % 400, i % 50, i % 30, i % 20, i % 10, i % 7, i % 5, i, i * 3);
  }
  s += "</svg>";
  return s;
}

const SvgPalette kPalette{"#111827", "#6b7280", "#d1d5db", "#f9fafb", "#2563eb",
                          "#16a34a", "#d97706", "#dc2626", {},        false};

void BM_PugixmlParseOnly(benchmark::State& state) {
  const std::string text = figure(200 * 1024);
  for (auto _ : state) {
    pugi::xml_document doc;
    benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size()));
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_PugixmlParseOnly)->Unit(benchmark::kMillisecond);

void BM_PrepareSvgFigure200K(benchmark::State& state) {
  const std::string text = figure(200 * 1024);
  lumadrift::bench::CoreShare share(5);
  for (auto _ : state) share.time([&] { benchmark::DoNotOptimize(prepare_svg_figure(text, kPalette, {})); });
  share.report(state);
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_PrepareSvgFigure200K)->Unit(benchmark::kMillisecond);

void BM_PrepareSvgFigure200KStreaming(benchmark::State& state) {
  std::string text = figure(200 * 1024);
  text.resize(text.size() - 40);  // cut off mid-element, as while a reply arrives
  for (auto _ : state) benchmark::DoNotOptimize(prepare_svg_figure(text, kPalette, {.streaming = true}));
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_PrepareSvgFigure200KStreaming)->Unit(benchmark::kMillisecond);

void BM_ClosePartialSvgStrayEndTags262K(benchmark::State& state) {
  std::string text = "<svg>";
  while (text.size() < 131 * 1024) text += "<g>";
  while (text.size() < 262 * 1024) text += "</x>";
  for (auto _ : state) benchmark::DoNotOptimize(close_partial_svg(text));
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
  state.counters["target_ms"] = 5;
}
BENCHMARK(BM_ClosePartialSvgStrayEndTags262K)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
