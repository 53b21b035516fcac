#include "agent-core/src/svg_figure/prepare_svg_figure.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/base/error.h"

namespace lumadrift::agent::svg {
namespace {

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
  const PreparedSvg p = prepare_svg_figure(
      R"~(<svg:svg xmlns:svg="http://www.w3.org/2000/svg" viewBox="0 0 100 50"><svg:rect fill="var(--accent)" onclick="x()"/><animate attributeName="x"/></svg:svg>)~",
      palette(), {});
  EXPECT_EQ(
      p.svg,
      R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 50" color="#111111" font-family="-apple-system, BlinkMacSystemFont, 'Segoe UI', system-ui, sans-serif"><rect fill="#2563eb"/><animate attributeName="x"/></svg>)~");
  EXPECT_EQ(p.width, 100);
  EXPECT_EQ(p.height, 50);
  EXPECT_TRUE(p.animated);
  EXPECT_EQ(p.removed, 1u);
  EXPECT_EQ(prepared_svg_to_json(p).dump().substr(0, 8), R"~({"svg":")~");
}

TEST(PrepareSvgFigure, StreamingClosesACutOffFigure) {
  const PreparedSvg whole = prepare_svg_figure(kFigure, palette(), {});
  EXPECT_EQ(prepare_svg_figure(kFigure, palette(), {.streaming = true}).svg, whole.svg);
  const PreparedSvg partial = prepare_svg_figure(R"~(<svg viewBox="0 0 10 10"><g><rect width="1"/><circle r="2)~",
                                                 palette(), {.streaming = true});
  EXPECT_NE(partial.svg.find(R"~(<g><rect width="1"/></g></svg>)~"), std::string::npos) << partial.svg;
}

TEST(PrepareSvgFigure, ReportsEachKindOfFailure) {
  std::string exact(kMaxSourceBytes, ' ');
  exact.replace(0, std::strlen(kFigure), kFigure);
  EXPECT_NO_THROW(prepare_svg_figure(exact, palette(), {}));
  std::string over = exact + " ";
  std::string wide;
  for (int i = 0; i < 131073; ++i) wide += "\xC3\xA9";
  struct Case {
    std::string source;
    bool streaming;
    std::string kind;
    std::string message;
  };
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

// A style element's text is read as one sheet, markup between its pieces left out; a reference
// split by markup must be themed in the first preparation, or preparing the output again (as every
// re-render does) changes it.
TEST(PrepareSvgFigure, AStyleReferenceSplitByMarkupIsThemedAtOnce) {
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
  EXPECT_NE(split.svg.find("rect{fill:#dc2626}"), std::string::npos) << split.svg;
}

TEST(PrepareSvgFigure, ReadsTheCommandArguments) {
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
    EXPECT_NE(std::string(e.what()).find("missing field `border`"), std::string::npos) << e.what();
  }
  EXPECT_THROW(
      svg_palette_from_json(nlohmann::json::parse(
          R"~({"fg":"a","muted":"b","border":"c","surface":"d","accent":"e","success":"f","warning":"g","error":"h"})~")),
      Error);
  EXPECT_THROW(svg_palette_from_json(nlohmann::json::parse(R"~(["a"])~")), Error);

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
  const std::string open =
      R"~(<svg viewBox="0 0 10 10" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:h="http://www.w3.org/1999/xhtml">)~";
  const std::string close = "<rect width='1' height='1'/></svg>";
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
      ADD_FAILURE() << attack << " -> " << e.message();
      continue;
    }
    std::string lower = p.svg;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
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
