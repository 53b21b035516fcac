/*
 * Exercises the parser and the writer together by comparing a figure's rewritten form with an
 * exact string, then checks what the parser refuses by the kind of error and, where a case gives
 * one, its detail. The limits on size and depth are tried on both sides: the largest accepted
 * figure and the first one too large. The attribute and drawability helpers are tested on nodes
 * built by hand, without parsing.
 */
#include "agent-core/src/svg_figure/tree.h"

#include <gtest/gtest.h>

#include "agent-core/src/svg_figure/svg_figure_error.h"

namespace lumadrift::agent::svg {
namespace {

std::string round_trip(std::string_view text) {
  std::string out;
  write_element(out, parse(text));
  return out;
}

// When the text parses after all, the failure is recorded and a kind is returned that no case in
// the table expects, so the comparison in the caller fails as well.
SvgFigureError parse_error(std::string_view text) {
  try {
    parse(text);
  } catch (const SvgFigureError& e) {
    return e;
  }
  ADD_FAILURE() << "parsed: " << text;
  return SvgFigureError(SvgFigureErrorKind::Empty);
}

TEST(SvgTree, ParsesAndWritesCompactly) {
  struct Case {
    const char* input;
    const char* output;
  };
  // Several cases pin the difference between a raw character and a reference to it. A raw line
  // feed in an attribute becomes a space while `&#10;` survives, and raw carriage returns in text
  // become line feeds while `&#13;` stays. Outside the root, CDATA and a well-formed reference are
  // ignored. U+10FFFF is the last valid character and is written as four bytes, but the surrogate
  // D800 stays literal, so its '&' comes out escaped.
  const Case cases[] = {
      {" \n<svg a='1'></svg>\n ", R"~(<svg a="1"/>)~"},
      {"<svg><g>x</g></svg>", "<svg><g>x</g></svg>"},
      {"<svg><text>&nbsp;</text></svg>", "<svg><text>&amp;nbsp;</text></svg>"},
      {"<svg><text>a&#66;c&#x44;e</text></svg>", "<svg><text>aBcDe</text></svg>"},
      {"<svg><text>a<![CDATA[<&>]]>b</text></svg>", "<svg><text>a&lt;&amp;&gt;b</text></svg>"},
      {"<?xml version='1.0'?><!DOCTYPE svg><svg><!-- c --><?pi x?></svg>", "<svg/>"},
      {"<![CDATA[x]]>&amp;<svg/>", "<svg/>"},
      {"<svg t='a&#10;b' u='a\nb'/>", R"~(<svg t="a&#10;b" u="a b"/>)~"},
      {"<svg t='say \"hi\" &apos;x&apos;'><text>\"q\" 'a'</text></svg>",
       R"~(<svg t="say &quot;hi&quot; 'x'"><text>"q" 'a'</text></svg>)~"},
      {"<svg t='&#9;'><text>a\r\nb\rc&#13;</text></svg>", "<svg t=\"&#9;\"><text>a\nb\nc&#13;</text></svg>"},
      {"<svg:svg xmlns:svg='http://www.w3.org/2000/svg'/>", R"~(<svg:svg xmlns:svg="http://www.w3.org/2000/svg"/>)~"},
      // References at either end of a run, and runs between them.
      {"<svg t='&amp;abc&lt;&gt;def&amp;'><text>&lt;a&gt;bc&amp;</text></svg>",
       R"~(<svg t="&amp;abc&lt;&gt;def&amp;"><text>&lt;a&gt;bc&amp;</text></svg>)~"},
      {"<svg><text>&#x10FFFF;&#xD800;tail</text></svg>", "<svg><text>\xF4\x8F\xBF\xBF&amp;#xD800;tail</text></svg>"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip(c.input), c.output) << c.input;
  // The written form would look the same with three separate text nodes, so the joining has to be
  // checked on the tree itself.
  const Element root = parse("<svg><text>a&#66;c</text></svg>");
  EXPECT_EQ(root.children[0].element()->children.size(), 1u) << "text around a reference joins into one node";
}

TEST(SvgTree, RefusesMalformedAndOversizedDocuments) {
  struct Case {
    std::string input;
    SvgFigureErrorKind kind;
    const char* detail;  // nullptr: any
  };
  // 10,000 children plus the root make 10,001 elements, one more than allowed.
  std::string wide = "<svg>";
  for (int i = 0; i < 10000; ++i) wide += "<g/>";
  wide += "</svg>";
  // The outermost g is the root and has depth 1, so 64 nested elements just fit and 65 do not.
  std::string deep_ok, deep_bad;
  for (int i = 0; i < 64; ++i) deep_ok += "<g>";
  for (int i = 0; i < 64; ++i) deep_ok += "</g>";
  for (int i = 0; i < 65; ++i) deep_bad += "<g>";
  for (int i = 0; i < 65; ++i) deep_bad += "</g>";
  // Many attributes are checked for repeats another way than a few.
  std::string many, many_repeated;
  // 40 attributes are above the 16 up to which Builder compares names one by one, so this goes
  // through its set. The repeated a17 comes last, after all 40 are taken.
  for (int i = 0; i < 40; ++i) many += " a" + std::to_string(i) + "='1'";
  many_repeated = "<svg" + many + " a17='2'/>";
  many = "<svg" + many + "/>";
  // The first two cases want the same wording from both ways of finding a repeated attribute.
  const Case cases[] = {
      {many_repeated, SvgFigureErrorKind::Parse, "duplicate attribute a17 on <svg>"},
      {"<svg a='1' b='1' a='2'/>", SvgFigureErrorKind::Parse, "duplicate attribute a on <svg>"},
      {"<svg a='long text before it <'/>", SvgFigureErrorKind::Parse, "'<' in an attribute value"},
      {"<svg/>x", SvgFigureErrorKind::Parse, "text outside the root element"},
      {"<svg/><svg/>", SvgFigureErrorKind::Parse, "content after the root element"},
      {"<svg></svg><g></g>", SvgFigureErrorKind::Parse, "content after the root element"},
      {"<svg><g></svg>", SvgFigureErrorKind::Parse, nullptr},
      {"<svg><g>", SvgFigureErrorKind::Parse, nullptr},
      {"<svg a='1' a='2'/>", SvgFigureErrorKind::Parse, nullptr},
      {"<svg a='&nbsp;'/>", SvgFigureErrorKind::Parse, nullptr},
      {"<svg a='<'/>", SvgFigureErrorKind::Parse, nullptr},
      {"<svg><text>A & B</text></svg>", SvgFigureErrorKind::Parse, nullptr},
      {"", SvgFigureErrorKind::NoRoot, nullptr},
      {"<!-- only a comment -->", SvgFigureErrorKind::NoRoot, nullptr},
      {wide, SvgFigureErrorKind::TooLarge, nullptr},
      {deep_bad, SvgFigureErrorKind::TooLarge, nullptr},
  };
  for (const auto& c : cases) {
    const SvgFigureError e = parse_error(c.input);
    // Cutting the input to 80 bytes keeps a failure on the wide figure, some 40,000 bytes long,
    // readable.
    EXPECT_EQ(e.kind(), c.kind) << c.input.substr(0, 80) << " -> " << e.message();
    if (c.detail) {
      EXPECT_EQ(e.detail(), c.detail) << c.input;
    }
  }
  std::string wide_ok = wide;
  // `<svg>` takes 5 bytes and `<g/>` takes 4, so this removes exactly the first child.
  wide_ok.erase(5, 4);  // 9,999 children plus the root
  EXPECT_NO_THROW(parse(wide_ok));
  EXPECT_NO_THROW(parse(deep_ok));
  EXPECT_EQ(parse(many).attributes.size(), 40u);
}

TEST(SvgTree, SetAttributeAndDrawability) {
  Element el{"rect", {{"a", "1"}, {"b", "2"}}, {}};
  el.set_attribute("a", "3");
  el.set_attribute("c", "4");
  // Order matters in this comparison: a keeps its place with the new value, and c goes to the end.
  EXPECT_EQ(el.attributes, (std::vector<std::pair<std::string, std::string>>{{"a", "3"}, {"b", "2"}, {"c", "4"}}));

  for (const char* name : {"title", "desc", "defs", "metadata", "style", "svg:title"}) {
    const Node node{Element{name, {}, {}}};
    EXPECT_FALSE(node.is_drawable()) << name;
  }
  // "Title" differs from "title" only by its capital and is still drawable, because names are
  // compared case-sensitively.
  for (const char* name : {"g", "rect", "Title"}) {
    const Node node{Element{name, {}, {}}};
    EXPECT_TRUE(node.is_drawable()) << name;
  }
  EXPECT_FALSE(Node{std::string("text")}.is_drawable());
}

}  // namespace
}  // namespace lumadrift::agent::svg
