/*
 * Runs the preparation of a figure from source text to finished document on fixed inputs and
 * compares output text, error kinds and JSON forms. The tests share `palette()`, whose colours
 * reappear in the expected output, and `failure()`, which turns a thrown `SvgFigureError` into a
 * value to compare. The tests of drawing cost build their sources with small generators and pair a
 * figure that must be refused with a smaller one that must pass, so they bracket the limits
 * without stating them. The last test puts hostile fragments one by one into the same frame and
 * searches the output for what must not be there.
 */
#include "agent-core/src/svg_figure/prepare_svg_figure.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/base/error.h"

namespace lumadrift::agent::svg {
namespace {

// The eight colours differ, so a colour in the output shows which role it came from: `#2563eb` can
// only be the accent, `#dc2626` the error colour. `series` and `is_dark` keep their defaults.
SvgPalette palette() {
  SvgPalette p;
  p.fg = "#111111";
  p.muted = "#666666";
  p.border = "#cccccc";
  p.surface = "#f5f5f5";
  p.accent = "#2563eb";
  p.success = "#16a34a";
  p.warning = "#d97706";
  p.error = "#dc2626";
  return p;
}

// Returns the error that preparing `source` throws. When nothing is thrown the test is marked
// failed and a stand-by `Parse` error is returned, so the caller can go on comparing; even a
// caller that expects `Parse` then still fails.
SvgFigureError failure(std::string_view source, SvgPrepareOptions options = {}) {
  try {
    prepare_svg_figure(source, palette(), options);
  } catch (const SvgFigureError& e) {
    return e;
  }
  ADD_FAILURE() << "prepared: " << source.substr(0, 80);
  return SvgFigureError(SvgFigureErrorKind::Parse, "none");
}

constexpr const char* kFigure =
    R"~(<svg viewBox="0 0 100 50" width="100"><rect fill="var(--accent)" width="10" height="10"/></svg>)~";

TEST(PrepareSvgFigure, ThemesSanitisesAndFinishesAFigure) {
  // The `svg:` prefix goes and a default namespace is written instead. Only `onclick` counts as
  // removed: the dropped `xmlns:svg` declaration is not counted, hence the 1 below.
  const PreparedSvg p = prepare_svg_figure(
      R"~(<svg:svg xmlns:svg="http://www.w3.org/2000/svg" viewBox="0 0 100 50"><svg:rect fill="var(--accent)" onclick="x()"/><animate attributeName="x"/></svg:svg>)~",
      palette(), {});
  EXPECT_EQ(
      p.svg,
      R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 50" color="#111111" font-family="-apple-system, BlinkMacSystemFont, 'Segoe UI', system-ui, sans-serif"><rect fill="#2563eb"/><animate attributeName="x"/></svg>)~");
  // The source has no `width` or `height`, so 100 and 50 come from the last two numbers of the
  // `viewBox`.
  EXPECT_EQ(p.width, 100);
  EXPECT_EQ(p.height, 50);
  EXPECT_TRUE(p.animated);
  EXPECT_EQ(p.removed, 1u);
  // The first eight characters are enough to show that `svg` is the first key and holds a string.
  EXPECT_EQ(prepared_svg_to_json(p).dump().substr(0, 8), R"~({"svg":")~");
}

TEST(PrepareSvgFigure, StreamingClosesACutOffFigure) {
  const PreparedSvg whole = prepare_svg_figure(kFigure, palette(), {});
  // A complete figure has no open elements to close, so streaming must give the same text as a
  // plain run.
  EXPECT_EQ(prepare_svg_figure(kFigure, palette(), {.streaming = true}).svg, whole.svg);
  const PreparedSvg partial = prepare_svg_figure(R"~(<svg viewBox="0 0 10 10"><g><rect width="1"/><circle r="2)~",
                                                 palette(), {.streaming = true});
  // The unfinished `circle` is dropped, the complete `rect` stays, and end tags for `g` and then
  // `svg` are added.
  EXPECT_NE(partial.svg.find(R"~(<g><rect width="1"/></g></svg>)~"), std::string::npos) << partial.svg;
}

TEST(PrepareSvgFigure, ReportsEachKindOfFailure) {
  // The figure is padded with spaces after its root, which XML allows, to exactly the limit. This
  // length must pass and one more byte must not, which pins the comparison at the boundary.
  std::string exact(kMaxSourceBytes, ' ');
  exact.replace(0, std::strlen(kFigure), kFigure);
  EXPECT_NO_THROW(prepare_svg_figure(exact, palette(), {}));
  std::string over = exact + " ";
  std::string wide;
  // Each character takes two bytes in UTF-8, so 131073 of them make 262146 bytes.
  for (int i = 0; i < 131073; ++i) wide += "\xC3\xA9";
  struct Case {
    std::string source;
    bool streaming;
    std::string kind;
    std::string message;
  };
  // The same text can fail differently by mode: `<svg` is incomplete while streaming but a parse
  // error otherwise, as checked after the loop, and an empty text is incomplete or without a root.
  // The two `empty` rows cover children that draw nothing by themselves and a script whose removal
  // leaves nothing. `SVG` in capitals is no root because XML names are case-sensitive.
  const Case cases[] = {
      {over, false, "tooLarge", "SVG exceeds size limits"},
      {over, true, "tooLarge", "SVG exceeds size limits"},
      {wide, false, "tooLarge", "SVG exceeds size limits"},
      {"<svg", true, "incomplete", "SVG root tag is incomplete"},
      {"", true, "incomplete", "SVG root tag is incomplete"},
      {"", false, "noRoot", "Root element is not <svg>"},
      {"<SVG viewBox='0 0 1 1'><rect/></SVG>", false, "noRoot", "Root element is not <svg>"},
      {"<svg viewBox='0 0 1 1'><title>t</title><desc/><defs/><metadata/><style>a{}</style>text</svg>", false, "empty",
       "SVG has nothing to draw"},
      {"<svg viewBox='0 0 1 1'><script>x</script></svg>", false, "empty", "SVG has nothing to draw"},
      {"<svg><rect/></svg>", false, "parse", "Invalid SVG: missing viewBox"},
  };
  for (const auto& c : cases) {
    const SvgFigureError e = failure(c.source, {.streaming = c.streaming});
    const nlohmann::ordered_json j = svg_figure_error_to_json(e);
    // Comparing the dumped text of ordered objects also checks the key order, `kind` before
    // `message`.
    EXPECT_EQ(j.dump(), nlohmann::ordered_json({{"kind", c.kind}, {"message", c.message}}).dump())
        << c.source.substr(0, 60);
  }
  EXPECT_EQ(failure("<svg").kind(), SvgFigureErrorKind::Parse);
  // Only the root's own children are judged: an empty group still counts as drawing.
  EXPECT_NO_THROW(prepare_svg_figure("<svg viewBox='0 0 1 1'><g/></svg>", palette(), {}));
}

// `use` elements nested in each other repeat their content multiplied: ten levels of ten hold 91
// uses and stand for a billion rectangles. Such a figure is refused as too large; reuse within
// the bounds passes, and a reference back into itself draws nothing.
TEST(PrepareSvgFigure, NestedUsesAreCountedAsWhatTheyDraw) {
  // Level 0 holds one rectangle and each higher level holds `fan` uses of the level below, so the
  // last `use` stands for fan^(levels-1) rectangles. `nested(10, 10)` has 9 * 10 + 1 = 91 uses and
  // 10^9 rectangles; `nested(3, 10)` has 21 uses and 100 rectangles.
  const auto nested = [](int levels, int fan) {
    std::string svg = "<svg viewBox='0 0 10 10'><defs><g id='l0'><rect width='1' height='1'/></g>";
    for (int level = 1; level < levels; ++level) {
      svg += "<g id='l" + std::to_string(level) + "'>";
      for (int i = 0; i < fan; ++i) svg += "<use href='#l" + std::to_string(level - 1) + "'/>";
      svg += "</g>";
    }
    return svg + "</defs><use href='#l" + std::to_string(levels - 1) + "'/></svg>";
  };
  const SvgFigureError bomb = failure(nested(10, 10));
  EXPECT_EQ(bomb.kind(), SvgFigureErrorKind::TooLarge);
  EXPECT_NO_THROW(prepare_svg_figure(nested(3, 10), palette(), {}));
  EXPECT_NO_THROW(prepare_svg_figure(
      "<svg viewBox='0 0 1 1'><g id='x'><rect width='1' height='1'/><use href='#x'/></g></svg>", palette(), {}));
}

// Every kind of reference repeats what it names, as `use` does: eight levels of ten through
// markers, masks, patterns, clip paths or filters refused as too large, three levels pass. A
// marker in the middle of a path is drawn at each of its vertices.
TEST(PrepareSvgFigure, EveryKindOfReferenceIsCountedAsWhatItDraws) {
  struct Kind {
    const char* name;
    std::string element;  // the referring element, with {} for the id referred to
    const char* container;
    // Only whether this is empty matters: the text itself is not written out, it makes `nested`
    // build a sheet with one class rule per level.
    std::string style;  // a sheet, when the reference is written there
  };
  const Kind kinds[] = {
      {"marker", "<path d='M0 0L1 1' marker-end='url(#{})'/>", "marker", ""},
      {"mask", "<rect width='1' height='1' mask='url(#{})'/>", "mask", ""},
      {"clip path", "<rect width='1' height='1' clip-path='url(\"#{}\")'/>", "clipPath", ""},
      {"pattern fill", "<rect width='1' height='1' style='fill:url(#{})'/>", "pattern", ""},
      {"pattern href", "<pattern href='#{}'/>", "pattern", ""},
      {"gradient href", "<linearGradient href='#{}'/>", "linearGradient", ""},
      {"filter href", "<filter href='#{}'/>", "filter", ""},
      {"sheet", "<path class='c{}' d='M0 0L1 1'/>", "marker", "x"},
  };
  const auto nested = [](const Kind& kind, int levels) {
    // Puts the id of a level in place of `{}`. A direct reference to level 2 gets `l2`; with a
    // sheet only `2` is inserted, giving class `c2`, whose rule points to `#l2`.
    const auto refer = [&](int level) {
      std::string e = kind.element;
      const std::string id = (kind.style.empty() ? "l" : "") + std::to_string(level);
      return e.replace(e.find("{}"), 2, id);
    };
    std::string svg = "<svg viewBox='0 0 10 10'>";
    if (!kind.style.empty()) {
      svg += "<style>";
      for (int level = 0; level < levels; ++level)
        svg += ".c" + std::to_string(level) + "{marker-end:url(#l" + std::to_string(level) + ")}";
      svg += "</style>";
    }
    svg += "<defs><" + std::string(kind.container) + " id='l0'><rect width='1' height='1'/></" + kind.container + ">";
    // Every level refers ten times to the one below. Eight levels therefore repeat the content of
    // `l0` 10^7 times, three levels 100 times.
    for (int level = 1; level < levels; ++level) {
      svg += "<" + std::string(kind.container) + " id='l" + std::to_string(level) + "'>";
      for (int i = 0; i < 10; ++i) svg += refer(level - 1);
      svg += "</" + std::string(kind.container) + ">";
    }
    // The closing rectangle gives the root a plain shape to draw, also for the kinds whose
    // referring element is itself a pattern, gradient or filter.
    return svg + "</defs>" + refer(levels - 1) + "<rect width='1' height='1'/></svg>";
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    EXPECT_EQ(failure(nested(kind, 8)).kind(), SvgFigureErrorKind::TooLarge);
    EXPECT_NO_THROW(prepare_svg_figure(nested(kind, 3), palette(), {}));
  }
  // A rule for another class draws nothing here.
  EXPECT_NO_THROW(prepare_svg_figure(
      "<svg viewBox='0 0 1 1'><style>.other{mask:url(#m)}</style><mask id='m'><g id='g'><use href='#g'/></g></mask>"
      "<rect class='mine' width='1' height='1'/></svg>",
      palette(), {}));
  // Two levels of markers in the middle of long paths: each marker is drawn at every vertex.
  std::string points;
  // A polyline of 400 points has 398 middle vertices, as the first and last take no `marker-mid`.
  // The outer line draws `b` 398 times and each of those draws `a` 398 times, which makes 158404
  // copies of a 400-point line from a source with three lines.
  for (int i = 0; i < 400; ++i) points += std::to_string(i) + ",1 ";
  const std::string mid = "<svg viewBox='0 0 10 10'><marker id='a'><polyline points='" + points +
                          "'/></marker><marker id='b'><polyline marker-mid='url(#a)' points='" + points +
                          "'/></marker><polyline marker-mid='url(#b)' points='" + points + "'/></svg>";
  EXPECT_EQ(failure(mid).kind(), SvgFigureErrorKind::TooLarge);
}

// Filters cost by the passes their primitives make over the area they cover: a 318-byte
// turbulence with a billion octaves is clamped to a few, and a blur over the whole figure repeated
// a thousand times is refused; small shapes with a shadow each pass.
TEST(PrepareSvgFigure, FilterPrimitivesAreBoundedByTheirCost) {
  const std::string turbulence =
      "<svg viewBox='0 0 4000 4000'><filter id='f'><feTurbulence baseFrequency='0.9' numOctaves='1000000000'/>"
      "<feGaussianBlur stdDeviation='1e9 5'/><feMorphology radius='-1e7'/></filter>"
      "<rect width='4000' height='4000' filter='url(#f)'/><animate attributeName='numOctaves' values='1;4e9'/></svg>";
  const PreparedSvg p = prepare_svg_figure(turbulence, palette(), {});
  // Numbers over the bound come down to it and the rest stay: of `1e9 5` only the first changes,
  // and `-1e7` becomes -100 with its sign kept.
  EXPECT_NE(p.svg.find("numOctaves=\"8\""), std::string::npos) << p.svg;
  EXPECT_NE(p.svg.find("stdDeviation=\"1000 5\""), std::string::npos) << p.svg;
  EXPECT_NE(p.svg.find("radius=\"-100\""), std::string::npos) << p.svg;
  // An animation could raise the octaves again after the attribute was clamped, so each entry of
  // its list is bounded too: `1;4e9` becomes `1;8`.
  const PreparedSvg animated = prepare_svg_figure(
      "<svg viewBox='0 0 9 9'><filter id='f'><feTurbulence><animate attributeName='numOctaves' values='1;4e9'/>"
      "</feTurbulence></filter><rect width='9' height='9' filter='url(#f)'/></svg>",
      palette(), {});
  EXPECT_NE(animated.svg.find("values=\"1;8\""), std::string::npos) << animated.svg;

  // Draws `count` copies of one shape, each with the same shadow. The path spans the whole 1000 by
  // 1000 view, so a thousand of them cover 10^9 square units and twenty cover 2 * 10^7; a thousand
  // 20 by 20 rectangles cover 400000. The same number of filters can thus pass or be refused,
  // depending on the area.
  const auto blurred = [](int count, const char* shape) {
    std::string svg = "<svg viewBox='0 0 1000 1000'><filter id='s'><feDropShadow stdDeviation='3'/></filter>";
    for (int i = 0; i < count; ++i) svg += std::string("<") + shape + " filter='url(#s)'/>";
    return svg + "</svg>";
  };
  EXPECT_EQ(failure(blurred(1000, "path d='M0 0L1000 1000'")).kind(), SvgFigureErrorKind::TooLarge);
  EXPECT_NO_THROW(prepare_svg_figure(blurred(20, "path d='M0 0L1000 1000'"), palette(), {}));
  EXPECT_NO_THROW(prepare_svg_figure(blurred(1000, "rect width='20' height='20'"), palette(), {}));
  // A filter reached through a thousand uses costs a thousand applications.
  std::string uses =
      "<svg viewBox='0 0 10 10'><filter id='t'><feTurbulence numOctaves='8'/></filter>"
      "<g id='g'><path d='M0 0H10V10Z' filter='url(#t)'/></g>";
  // The filter is written on one small path, but that path is drawn once directly and once for
  // each of the 400 uses, so the filter runs 401 times.
  for (int i = 0; i < 400; ++i) uses += "<use href='#g'/>";
  EXPECT_EQ(failure(uses + "</svg>").kind(), SvgFigureErrorKind::TooLarge);
}

// Text counts by its length: one long text drawn once passes, drawn through hundreds of uses it is
// refused.
TEST(PrepareSvgFigure, TextIsCountedByItsLength) {
  const std::string text(100000, 'w');
  const std::string once = "<svg viewBox='0 0 10 10'><text id='t'>" + text + "</text></svg>";
  EXPECT_NO_THROW(prepare_svg_figure(once, palette(), {}));
  std::string repeated = "<svg viewBox='0 0 10 10'><defs><text id='t'>" + text + "</text></defs>";
  // The text sits in `defs` and is drawn only through the uses: 100 times 100000 characters make
  // ten million.
  for (int i = 0; i < 100; ++i) repeated += "<use href='#t'/>";
  EXPECT_EQ(failure(repeated + "</svg>").kind(), SvgFigureErrorKind::TooLarge);
}

// A style element's text is read as one sheet, markup between its pieces left out; a reference
// split by markup must be themed in the first preparation, or preparing the output again (as every
// re-render does) changes it.
TEST(PrepareSvgFigure, AStyleReferenceSplitByMarkupIsThemedAtOnce) {
  // Markup splits the variable name in both figures. Joining only the direct text of the style
  // element gives `var(--c1)` in the first and `var(--error)` in the second, where the `x` of the
  // inner style element must not slip in between.
  const char* figures[] = {
      "<svg viewBox='0 0 9 9'><style>rect{fill:var(--<g/>c1)}</style><rect/></svg>",
      "<svg viewBox='0 0 9 9'><style>@media (min-width:1px){rect{fill:var(--<svg><style>x</style></svg>error)}}"
      "</style><rect/></svg>",
  };
  for (const char* figure : figures) {
    const PreparedSvg first = prepare_svg_figure(figure, palette(), {});
    EXPECT_EQ(first.svg.find("var("), std::string::npos) << figure << "\n -> " << first.svg;
    const PreparedSvg again = prepare_svg_figure(first.svg, palette(), {});
    EXPECT_EQ(again.svg, first.svg) << figure;
  }
  const PreparedSvg split = prepare_svg_figure(figures[1], palette(), {});
  // `#dc2626` is the palette's error colour, so the two halves of the name were joined before the
  // variable was looked up.
  EXPECT_NE(split.svg.find("rect{fill:#dc2626}"), std::string::npos) << split.svg;
}

TEST(PrepareSvgFigure, ReadsTheCommandArguments) {
  // The palette is read either as an object by key or as an array by position, with `series` and
  // the dark flag last. In the object form `series` may be missing and is then empty, while
  // `isDark` may not: the same eight colours without it are refused further down.
  const auto p = svg_palette_from_json(nlohmann::json::parse(
      R"~({"fg":"a","muted":"b","border":"c","surface":"d","accent":"e","success":"f","warning":"g","error":"h","isDark":true})~"));
  EXPECT_EQ(p.error, "h");
  EXPECT_TRUE(p.series.empty());
  EXPECT_TRUE(p.is_dark);
  const auto arr =
      svg_palette_from_json(nlohmann::json::parse(R"~(["a","b","c","d","e","f","g","h",["#fff"],false])~"));
  EXPECT_EQ(arr.series, std::vector<std::string>{"#fff"});
  try {
    svg_palette_from_json(nlohmann::json::parse(R"~({"fg":"a","muted":"b"})~"));
    ADD_FAILURE();
  } catch (const Error& e) {
    // With only `fg` and `muted` given, the message names `border`, the first field missing in the
    // order they are read.
    EXPECT_NE(std::string(e.what()).find("missing field `border`"), std::string::npos) << e.what();
  }
  EXPECT_THROW(
      svg_palette_from_json(nlohmann::json::parse(
          R"~({"fg":"a","muted":"b","border":"c","surface":"d","accent":"e","success":"f","warning":"g","error":"h"})~")),
      Error);
  EXPECT_THROW(svg_palette_from_json(nlohmann::json::parse(R"~(["a"])~")), Error);

  // Options missing from the object mean false, but the argument itself must be there: null is
  // refused, and so is an array with a third entry.
  EXPECT_FALSE(svg_prepare_options_from_json(nlohmann::json::object()).streaming);
  const auto o = svg_prepare_options_from_json(nlohmann::json::parse("[true, true]"));
  EXPECT_TRUE(o.streaming && o.strip_animation);
  EXPECT_TRUE(svg_prepare_options_from_json(nlohmann::json::parse(R"~({"stripAnimation":true})~")).strip_animation);
  EXPECT_THROW(svg_prepare_options_from_json(nlohmann::json()), Error);
  EXPECT_THROW(svg_prepare_options_from_json(nlohmann::json::parse("[true, true, true]")), Error);
}

// Attacks a model (or a page it read) could put into a figure. Each must come out drawing its
// rectangle and nothing able to run code, load anything from outside or reach the page.
TEST(PrepareSvgFigure, HostileFiguresComeOutInert) {
  // Declares the `xlink` and `h` prefixes used by the fragments below, so that those figures fail
  // or pass on their content and not on an unknown prefix.
  const std::string open =
      R"~(<svg viewBox="0 0 10 10" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:h="http://www.w3.org/1999/xhtml">)~";
  // The rectangle must survive each fragment. It shows that removal did not swallow what follows,
  // and it keeps the figure from being refused as empty.
  const std::string close = "<rect width='1' height='1'/></svg>";
  // The fragments vary the spelling as well as the idea: capitals, prefixes, spaces around a
  // value, CSS escapes, a comment opened in one style element and closed in another, character
  // data, and two link attributes on one element. The two `text` rows only look like markup; their
  // content is text and has to stay escaped.
  const char* attacks[] = {
      "<script>alert(1)</script>",
      "<SCRIPT>alert(1)</SCRIPT>",
      "<svg:script>alert(1)</svg:script>",
      "<h:script>alert(1)</h:script>",
      "<ScRiPt xlink:href='https://x.test/a.js'/>",
      "<g onload='alert(1)' ONLOAD='alert(1)' onmouseover='alert(1)'/>",
      "<a href='javascript:alert(1)'><text>click</text></a>",
      "<a xlink:href='JaVaScRiPt:alert(1)'><rect/></a>",
      "<use href='data:image/svg+xml;base64,PHN2Zz48c2NyaXB0PmFsZXJ0KDEpPC9zY3JpcHQ+PC9zdmc+#x'/>",
      "<use xlink:href='https://x.test/sprite.svg#icon'/>",
      "<image href='https://x.test/track.png'/>",
      "<foreignObject><h:iframe src='https://x.test'/></foreignObject>",
      "<rect fill='url(https://x.test/p.svg#g)'/>",
      "<rect style='fill:url( \"https://x.test/x\" );stroke:red'/>",
      "<rect style='background:url(javascript:alert(1))'/>",
      "<rect style='width:expression(alert(1))'/>",
      "<rect style='fill:red;-moz-binding:url(#x)'/>",
      "<style>@import url(https://x.test/a.css); rect{fill:red}</style>",
      "<style>@IMPORT 'https://x.test/a.css';</style>",
      "<style>@font-face{font-family:x;src:url(https://x.test/f.woff)}</style>",
      "<style>rect{fill:url(https://x.test/#a)}</style>",
      "<style>body{display:none}</style>",
      "<style>r\\65 ct{fill:u\\72l(https://x.test)}</style>",
      "<style>rect{fill:red}</style><style>/*</style><script>alert(1)</script><style>*/</style>",
      "<style><![CDATA[</style><script>alert(1)</script>]]></style>",
      "<set attributeName='href' to='javascript:alert(1)'/>",
      "<animate attributeName='xlink:href' values='https://x.test'/>",
      "<set attributeName=' HREF ' to='https://x.test'/>",
      "<animate attributeName='onbegin' to='alert(1)'/>",
      "<animate onbegin='alert(1)' attributeName='x'/>",
      "<set attributeName='style' to='fill:url(https://x.test)'/>",
      "<rect filter='url(https://x.test/f.svg#f)'/>",
      "<feImage href='https://x.test/i.png'/>",
      "<iframe src='https://x.test'/>",
      "<embed src='https://x.test'/><object data='https://x.test'/>",
      "<text>&lt;script&gt;alert(1)&lt;/script&gt;</text>",
      "<text><![CDATA[<script>alert(1)</script>]]></text>",
      "<rect fill='red' xml:base='https://x.test/'/>",
      "<use href='#a' xlink:href='https://x.test/b#c'/>",
      "<mpath href='https://x.test#p'/>",
      "<rect style='fill:\"x\n}* {background:url(https://x.test)} \"'/>",
  };
  for (const char* attack : attacks) {
    const std::string source = open + attack + close;
    PreparedSvg p;
    try {
      p = prepare_svg_figure(source, palette(), {});
    } catch (const SvgFigureError& e) {
      // A refusal fails the test as well: the unwanted part has to be dropped while the figure
      // around it is still prepared.
      ADD_FAILURE() << attack << " -> " << e.message();
      continue;
    }
    std::string lower = p.svg;
    // The search strings are lower case, so the output is lowered first. The cast matters because
    // `tolower` is undefined for negative values, which a signed `char` gives for bytes above 127.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    // The entries are plain substrings, which decides their form: `<a ` and `<a>` leave `<animate`
    // alone, and ` on` with its space finds any attribute that starts with those letters. It would
    // also match a word in text, so new fragments must avoid such words.
    for (const char* banned :
         {"<script",  "javascript:",  "https:", "data:",   "@import",  "expression(", "<foreignobject",
          "<image",   "<iframe",      "<embed", "<object", " on",      "<a ",         "<a>",
          "xml:base", "-moz-binding", "\\",     "url(h",   "url( \"h", "@font-face",  "<feimage"}) {
      EXPECT_EQ(lower.find(banned), std::string::npos) << attack << "\n -> " << p.svg << "\n contains " << banned;
    }
    EXPECT_NE(p.svg.find(R"~(<rect width="1" height="1"/></svg>)~"), std::string::npos) << attack << " -> " << p.svg;
  }
}

}  // namespace
}  // namespace lumadrift::agent::svg
