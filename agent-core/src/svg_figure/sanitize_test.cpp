/*
 * These tests feed short SVG texts through the parser, the sanitiser and the writer, then compare
 * the written text, the removal count and the animation flag with expected values. Both tables go
 * through the same helper; the second compares the text alone and then calls
 * normalize_attribute_name directly. Expected texts are compared character for character, so they
 * also pin down the writer's form: double quotes, and a self-closing tag for an element left
 * empty.
 */
#include "agent-core/src/svg_figure/sanitize.h"

#include <gtest/gtest.h>

namespace lumadrift::agent::svg {
namespace {

struct Result {
  std::string svg;
  uint32_t removed;
  bool animated;
};

// Runs one figure with a fresh SanitizeState, since its counters add up over a walk and would
// carry into the next case. Passing true marks the element as the figure's root, which is why the
// outer "x" and "y" vanish while those of a nested svg stay.
Result sanitize(std::string_view text, bool strip = false) {
  Element root = parse(text);
  SanitizeState state;
  state.strip_animation = strip;
  state.element(root, true);
  std::string out;
  write_element(out, root);
  return {out, state.removed, state.animated};
}

TEST(SanitizeSvg, RemovesWhatIsNotAllowedAndCountsIt) {
  struct Case {
    std::string input;
    bool strip;
    std::string output;
    uint32_t removed;
    bool animated;
  };
  // One `use` more than kMaxUseElements: 501 go in, 500 are expected back and the count is 1.
  std::string many_uses = "<svg>";
  for (int i = 0; i < 501; ++i) many_uses += "<use href='#a'/>";
  many_uses += "</svg>";
  std::string kept_uses = "<svg>";
  for (int i = 0; i < 500; ++i) kept_uses += R"~(<use href="#a"/>)~";
  kept_uses += "</svg>";
  // The counts follow rules of their own. A dropped subtree counts once, whatever it holds. A
  // `use` with a bad reference counts twice, so the three bad ones among four give 6. Stripped
  // animation counts 0 but still sets the flag, and so do not count the root's lost "x" and "y" or
  // a second href.
  const Case cases[] = {
      {"<svg><a href='https://x.test'><rect/></a></svg>", false, "<svg><rect/></svg>", 1, false},
      {"<svg><script>alert(1)</script><foreignObject><p>x</p></foreignObject><image href='x.png'/></svg>", false,
       "<svg/>", 3, false},
      {"<svg><rect onclick='x()' fill='red'/></svg>", false, R"~(<svg><rect fill="red"/></svg>)~", 1, false},
      {"<svg xmlns:xlink='http://www.w3.org/1999/xlink'><use xlink:href='#a'/></svg>", false,
       R"~(<svg><use href="#a"/></svg>)~", 0, false},
      {"<svg xmlns:xlink='l'><use href='#a' xlink:href='#b'/></svg>", false, R"~(<svg><use href="#a"/></svg>)~", 0,
       false},
      {"<svg><use href='https://x.test/s.svg#a'/></svg>", false, "<svg/>", 2, false},
      {"<svg><use href=' #a-b.c:d_1 '/><use href='# a'/><use href='#'/><use href='a'/></svg>", false,
       R"~(<svg><use href=" #a-b.c:d_1 "/></svg>)~", 6, false},
      {"<svg><rect href='#a'/></svg>", false, "<svg><rect/></svg>", 1, false},
      {many_uses, false, kept_uses, 1, false},
      {"<svg x='1' y='2'><svg x='3' y='4'/></svg>", false, R"~(<svg><svg x="3" y="4"/></svg>)~", 0, false},
      {"<svg xmlns:svg='s' xmlns:h='h'><svg:rect/><h:rect><g/></h:rect></svg>", false, "<svg><rect/></svg>", 1, false},
      {"<svg><animate attributeName='XLINK:HREF'/><set attributeName='onclick'/><animate attributeName='x'/></svg>",
       false, R"~(<svg><animate attributeName="x"/></svg>)~", 2, true},
      {"<svg><animate attributeName='x'/><set attributeName='href'/></svg>", true, "<svg/>", 0, true},
      {"<svg><rect style=''/><rect style='behavior:url(#a)'/></svg>", false, "<svg><rect/><rect/></svg>", 1, false},
      {"<svg><rect fill='url(#g)'/><rect fill='url(https://x.test/#g)'/></svg>", false,
       R"~(<svg><rect fill="url(#g)"/><rect/></svg>)~", 1, false},
      {"<svg><style type='text/css'>a{fill:red}</style><style>@import 'x';</style></svg>", false,
       "<svg><style>a{fill:red}</style><style/></svg>", 1, false},
      {"<svg><text>a &lt;b&gt;</text><title>t</title><desc>d</desc></svg>", false,
       "<svg><text>a &lt;b&gt;</text><title>t</title><desc>d</desc></svg>", 0, false},
      {"<svg><rect style='animation:s 1s;fill:red'/></svg>", true, R"~(<svg><rect style="fill:red"/></svg>)~", 0, true},
  };
  for (const auto& c : cases) {
    const Result r = sanitize(c.input, c.strip);
    // The input is cut to 120 characters in failure messages because the `use` case is about 8,000
    // long.
    EXPECT_EQ(r.svg, c.output) << c.input.substr(0, 120);
    EXPECT_EQ(r.removed, c.removed) << c.input.substr(0, 120);
    EXPECT_EQ(r.animated, c.animated) << c.input.substr(0, 120);
  }
}

// Names are normalised before they are judged: the written name is the one that was allowed, and
// an animation cannot reach a link or a handler through white space or letter case.
TEST(SanitizeSvg, JudgesAttributeNamesAfterNormalisation) {
  struct Case {
    const char* input;
    const char* output;
  };
  // The tab written as a character reference is decoded by the parser before the name is judged.
  // Where two spellings of attributeName meet on one element, a harmless "fill" must not hide the
  // "href" beside it, so the whole `set` goes.
  const Case cases[] = {
      {"<svg><set attributeName=' href' to='https://x.test'/></svg>", "<svg/>"},
      {"<svg><set attributeName='&#9;onClick' to='alert(1)'/></svg>", "<svg/>"},
      {"<svg><set ATTRIBUTENAME='href' to='https://x.test'/></svg>", "<svg/>"},
      {"<svg><set attributeName='fill' ATTRIBUTENAME='href' to='x'/></svg>", "<svg/>"},
      {"<svg><rect ONCLICK='x()' VIEWBOX='0 0 1 1' FILL='red'/></svg>",
       R"~(<svg><rect viewBox="0 0 1 1" fill="red"/></svg>)~"},
      {"<svg><use XLINK:HREF='https://x.test/a#b'/></svg>", "<svg/>"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize(c.input).svg, c.output) << c.input;
  // Normalising does more than lower the case: "viewbox" gets its capital B back, because the
  // allowed spelling is the one written out.
  EXPECT_EQ(normalize_attribute_name(" viewbox "), "viewBox");
  EXPECT_EQ(normalize_attribute_name("OnLoad"), "onload");
  // Names already in their allowed spelling, and near misses of it.
  EXPECT_EQ(normalize_attribute_name("viewBox"), "viewBox");
  EXPECT_EQ(normalize_attribute_name("viewBox "), "viewBox");
  EXPECT_EQ(normalize_attribute_name("stroke-width"), "stroke-width");
  EXPECT_EQ(normalize_attribute_name("Stroke-Width"), "stroke-width");
  EXPECT_EQ(normalize_attribute_name("onclick"), "onclick");
}

}  // namespace
}  // namespace lumadrift::agent::svg
