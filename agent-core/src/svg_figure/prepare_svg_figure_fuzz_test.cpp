// A short random-input run over repair and the whole pipeline: mutated figures (cut, spliced,
// bytes flipped, hostile fragments inserted) must never crash, and whatever comes out must read
// back and come out the same when prepared again. The seed is fixed so a failure reproduces;
// LUMADRIFT_FUZZ_ITERATIONS runs it longer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "agent-core/src/svg_figure/prepare_svg_figure.h"
#include "agent-core/src/svg_figure/repair.h"

namespace lumadrift::agent::svg {
namespace {

// Each seed brings in different parts of the pipeline: a theme variable in an attribute,
// `xlink:href` with a gradient, a sheet with a media query and keyframes, a link with entities and
// an animation, and a figure that gives `width` and `height` but no `viewBox`. Mutations start
// from text that is nearly right, so many get past the parser.
const char* kSeeds[] = {
    R"~(<svg viewBox="0 0 100 50"><rect fill="var(--accent)" width="10" height="10"/></svg>)~",
    R"~(<svg xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 9 9"><defs><linearGradient id="g"><stop offset="0" stop-color="var(--c1)"/></linearGradient></defs><use xlink:href="#g"/><circle r="2" fill="url(#g)"/></svg>)~",
    R"~(<svg viewBox="0 0 9 9"><style>@media (min-width:1px){rect{fill:var(--c2);animation:s 1s}}@keyframes s{from{opacity:0}to{opacity:1}}</style><rect/></svg>)~",
    R"~(<svg viewBox="0 0 9 9"><a href="javascript:x"><text x="1">a &amp; b &#x41;</text></a><animate attributeName="x" values="1;2" dur="1s"/></svg>)~",
    R"~(<svg width="300px" height="200"><g style="fill:red;stroke:var(--fg, #000)"><path d="M0 0L1 1"/></g><![CDATA[x]]></svg>)~",
};

// Mostly delimiters of markup and CSS, so one insertion moves where a tag, comment, string, block
// or reference begins or ends. The byte FF cannot occur in UTF-8.
const char* kFragments[] = {"<script>",
                            "</g>",
                            "<g>",
                            "\"",
                            "'",
                            "&",
                            "&#0;",
                            "&#x10FFFF;",
                            "<!--",
                            "-->",
                            "<![CDATA[",
                            "]]>",
                            "url(",
                            "/*",
                            "*/",
                            "{",
                            "}",
                            ";",
                            ":",
                            "\\",
                            "\n",
                            "\xC2\xA0",
                            "\xFF",
                            "var(--",
                            ")",
                            "<svg>",
                            "</svg>",
                            "xlink:href=\"#a\"",
                            " onload=\"x\"",
                            "<!DOCTYPE x [",
                            "]>",
                            "@import"};

TEST(PrepareSvgFigureFuzz, RandomInputNeverCrashesAndOutputIsStable) {
  size_t iterations = 20000;
  // Text that is no number reads as 0; the loop is then skipped and the last expectation fails,
  // since 0 is not greater than 0.
  if (const char* env = std::getenv("LUMADRIFT_FUZZ_ITERATIONS")) iterations = std::strtoull(env, nullptr, 10);
  std::mt19937_64 rng(0x5EEDF00D);
  SvgPalette palette{"#111", "#666", "#ccc", "#eee", "#2563eb", "#16a34a", "#d97706", "#dc2626", {}, false};
  size_t prepared = 0;
  for (size_t i = 0; i < iterations; ++i) {
    std::string text = kSeeds[rng() % std::size(kSeeds)];
    const int edits = 1 + int(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      // The `+ 1` lets the position equal the length, so an insertion can append; `insert` and
      // `erase` accept that position but throw beyond it.
      const size_t pos = text.empty() ? 0 : rng() % (text.size() + 1);
      switch (rng() % 4) {
        case 0: text.insert(pos, kFragments[rng() % std::size(kFragments)]); break;
        case 1: text.resize(pos); break;
        case 2:
          // An earlier edit may have emptied the text, and the modulo needs a length above zero.
          if (!text.empty()) text[rng() % text.size()] = char(rng() % 256);
          break;
        case 3: text.erase(pos, rng() % 8); break;
      }
    }
    (void)close_partial_svg(text);
    // Braced initialisers are evaluated left to right, so the two draws keep their order and the
    // fixed seed gives the same options on each run.
    const SvgPrepareOptions options{.streaming = bool(rng() % 2), .strip_animation = bool(rng() % 2)};
    try {
      const PreparedSvg out = prepare_svg_figure(text, palette, options);
      ++prepared;
      // The output is a whole document, so streaming stays off. `strip_animation` is carried over;
      // otherwise animations kept by the first run could vanish in the second and the texts would
      // differ.
      const PreparedSvg again = prepare_svg_figure(out.svg, palette, {.strip_animation = options.strip_animation});
      ASSERT_EQ(again.svg, out.svg) << "input: " << text;
      ASSERT_EQ(again.removed, 0u) << "input: " << text << "\noutput: " << out.svg;
    } catch (const SvgFigureError&) {
    }
  }
  RecordProperty("iterations", int(iterations));
  RecordProperty("prepared", int(prepared));
  // With 20000 iterations more than 1000 must be prepared; below that the run would mostly
  // exercise refusals.
  EXPECT_GT(prepared, iterations / 20) << "the mutations should leave some figures intact";
}

}  // namespace
}  // namespace lumadrift::agent::svg
