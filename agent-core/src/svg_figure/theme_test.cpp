/*
 * Pins the token table, the replacement of colour references and the finishing of the root element
 * against literal expected values. Trees come from the real parser and most results are compared
 * after write_element, so a change in attribute order or escaping fails here just as a change in
 * theming does.
 */
#include "agent-core/src/svg_figure/theme.h"

#include <gtest/gtest.h>

#include "agent-core/src/svg_figure/color.h"
#include "agent-core/src/svg_figure/svg_figure_error.h"

namespace lumadrift::agent::svg {
namespace {

// The series stays empty and is_dark keeps its default of false, which is why the first test asks
// series_colors for the light variant when it works out what to expect.
SvgPalette palette() {
  SvgPalette p;
  p.fg = "#111111";
  p.muted = "#666666";
  p.border = "#cccccc";
  p.surface = "#f5f5f5";
  p.accent = "#e11d48";
  p.success = "#16a34a";
  p.warning = "#d97706";
  p.error = "#dc2626";
  return p;
}

TEST(Tokens, TakesSeriesAndAccentFromThePaletteOrDerivesThem) {
  SvgPalette p = palette();
  // The blanks around the first entry must be gone from the token.
  p.series = {" #000001 ", "#000002", "#000003", "#000004", "#000005", "#000006"};
  const Tokens given(p);
  EXPECT_EQ(*given.find("c1"), "#000001");
  EXPECT_EQ(*given.find("c6"), "#000006");
  EXPECT_EQ(*given.find("accent"), "#e11d48");

  const auto derived = series_colors(p.accent, false);
  // Five entries, or six with one that is not a hex colour: the list is then dropped as a whole.
  // c2 shows this, since a kept entry would read #000002.
  for (auto series : {std::vector<std::string>{"#000001", "#000002", "#000003", "#000004", "#000005"},
                      std::vector<std::string>{"#000001", "#000002", "#000003", "#000004", "#000005", "red"}}) {
    p.series = series;
    EXPECT_EQ(*Tokens(p).find("c2"), derived[1]);
  }
  // For a grey and for a named colour the accent token must equal c1. The series still holds the
  // list with "red" from the last pass above.
  for (const char* accent : {"#808080", "tomato"}) {
    p.accent = accent;
    const Tokens t(p);
    EXPECT_EQ(*t.find("accent"), *t.find("c1")) << accent;
  }
}

TEST(Tokens, ResolvesReferencesOnce) {
  const Tokens t(palette());
  struct Case {
    const char* input;
    std::string output;
  };
  // Token names are case-sensitive, so --Accent is unknown; a blank fallback counts as none; the
  // commas and parentheses of rgb(1, 2, 3) belong to the fallback.
  const Case cases[] = {
      {"var(--accent)", "#e11d48"},
      {"var( --nope , #abcdef )", "#abcdef"},
      {"var(--nope)", "#111111"},
      {"var(--nope,   )", "#111111"},
      {"var(--Accent)", "#111111"},
      {"var(--fg) solid var(--border)", "#111111 solid #cccccc"},
      {"var(--nope, rgb(1, 2, 3))", "rgb(1, 2, 3)"},
      {"var(--nope, var(--fg))", "var(--fg)"},
      {"no reference", "no reference"},
  };
  for (const auto& c : cases) EXPECT_EQ(t.resolve(c.input), c.output) << c.input;

  Element root =
      parse("<svg fill='var(--muted)'><svg:style>a{fill:var(--error)}</svg:style><text>var(--fg)</text></svg>");
  resolve_tokens(root, t);
  std::string out;
  write_element(out, root);
  EXPECT_EQ(out, R"~(<svg fill="#666666"><svg:style>a{fill:#dc2626}</svg:style><text>var(--fg)</text></svg>)~");
}

TEST(FinishRoot, SettlesTheViewBoxAndDefaults) {
  const Tokens t(palette());
  // The padded px width is accepted, and the figure's own red wins over the palette's text colour.
  Element root = parse("<svg width=' 320px ' height='200' color='red'/>");
  const FinishedRoot size = finish_root(root, t);
  EXPECT_EQ(size.width, 320);
  EXPECT_EQ(size.height, 200);
  std::string out;
  write_element(out, root);
  EXPECT_EQ(out, std::string(
                     R"~(<svg xmlns="http://www.w3.org/2000/svg" color="red" viewBox="0 0 320 200" font-family=")~") +
                     std::string(kDefaultFontStack) + "\"/>");

  // An existing viewBox wins over width='1', and the root loses its prefix.
  Element comma = parse("<svg:svg viewBox='0,0 640 480' width='1'/>");
  const FinishedRoot s2 = finish_root(comma, t);
  EXPECT_EQ(s2.width, 640);
  EXPECT_EQ(s2.height, 480);
  EXPECT_EQ(comma.name, "svg");
  EXPECT_EQ(*comma.attribute("color"), "#111111");

  Element fraction = parse("<svg width='12.5' height='10000'/>");
  EXPECT_EQ(finish_root(fraction, t).width, 12.5);
  EXPECT_EQ(*fraction.attribute("viewBox"), "0 0 12.5 10000");

  struct Bad {
    const char* input;
    const char* detail;
  };
  // A percentage gives no usable size, and "inf" reads as a number, so it fails on range and not
  // on syntax.
  const Bad bad[] = {
      {"<svg viewBox='0 0 10'/>", "invalid viewBox"},
      {"<svg viewBox='0 0 a b'/>", "invalid viewBox"},
      {"<svg width='10'/>", "missing viewBox"},
      {"<svg width='50%' height='10'/>", "missing viewBox"},
      {"<svg viewBox='0 0 0.5 10'/>", "viewBox size out of range"},
      {"<svg viewBox='0 0 20000 10'/>", "viewBox size out of range"},
      {"<svg viewBox='0 0 inf 10'/>", "viewBox size out of range"},
  };
  for (const auto& b : bad) {
    Element r = parse(b.input);
    try {
      finish_root(r, t);
      ADD_FAILURE() << b.input;
    } catch (const SvgFigureError& e) {
      EXPECT_EQ(e.detail(), b.detail) << b.input;
    }
  }
  // Both limits are inclusive: 10000 and 1 pass.
  Element edge = parse("<svg viewBox='0 0 10000 1'/>");
  EXPECT_NO_THROW(finish_root(edge, t));
}

}  // namespace
}  // namespace lumadrift::agent::svg
