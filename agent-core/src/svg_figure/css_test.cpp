/*
 * Checks the CSS filters against tables of short inputs: whole stylesheets, declaration lists and
 * single values. The first two tests compare the exact text written back and the number of pieces
 * removed, with a fresh CssCounts for each row so that no count carries over. Expectations print
 * the input, so a failing row can be found without a name.
 */
#include "agent-core/src/svg_figure/css.h"

#include <gtest/gtest.h>

namespace lumadrift::agent::svg {
namespace {

struct SheetCase {
  std::string input;
  bool strip;
  std::string output;
  // Counts dropped pieces, not the declarations in them: a @font-face block with two declarations
  // gives 1. Animation taken out through `strip` gives 0.
  uint32_t removed;
  // Reports animation in the input, so it stays true when `strip` has removed it from the output.
  bool animated;
};

TEST(SanitizeStylesheet, KeepsRulesMediaAndKeyframesAndDropsTheRest) {
  std::string nested, nested_kept;
  // Nine @media levels around one rule, one more than is kept: the ninth goes with its rule as a
  // single removal, leaving eight empty blocks.
  for (int i = 0; i < 9; ++i) nested += "@MEDIA screen{";
  nested += "a{fill:red}";
  for (int i = 0; i < 9; ++i) nested += "}";
  for (int i = 0; i < 8; ++i) nested_kept += "@MEDIA screen{";
  for (int i = 0; i < 8; ++i) nested_kept += "}";
  const SheetCase cases[] = {
      {"a{fill:red} /* c */ b{stroke:blue}", false, "a{fill:red}b{stroke:blue}", 0, false},
      {"@import url(x.css); a{fill:red}", false, "a{fill:red}", 1, false},
      {"@charset 'utf-8';", false, "", 1, false},
      {"@font-face{font-family:x;src:url(#f)}", false, "", 1, false},
      {"@MEDIA screen{a{fill:red}}", false, "@MEDIA screen{a{fill:red}}", 0, false},
      {nested, false, nested_kept, 1, false},
      {"@keyframes s{from{opacity:0}to{opacity:1}}", false, "@keyframes s{from{opacity:0}to{opacity:1}}", 0, true},
      {"@keyframes s{from{opacity:0}to{opacity:1}}", true, "", 0, true},
      {"a{animation:s 1s;fill:red}", true, "a{fill:red}", 0, true},
      {"a{-webkit-transition:all 1s;fill:red}", true, "a{fill:red}", 0, true},
      {"a{fill:red", false, "", 1, false},
      {"just text", false, "", 1, false},
      {"a{fill:red}}", false, "a{fill:red}", 1, false},
      {"a\\62{fill:red}", false, "", 1, false},
      {"/* never closed a{fill:red}", false, "", 0, false},
      {"a{fill:red}/* never closed", false, "a{fill:red}", 0, false},
      {"a{}", false, "a{}", 0, false},
      // A string ends at a line break, as a browser reads it, so the brace after it closes the rule;
      // the cut-off string itself goes, since written back it would swallow what follows.
      {"a{content:\"x\n}b{fill:red}", false, "a{}b{fill:red}", 1, false},
      // An escaped quote does not end a string.
      {"a{content:'it\\'s;}'}", false, "a{}", 1, false},
      // An unquoted url() token hides its quotes and braces from the scan.
      {"a{fill:url(#x\"})}b{fill:red}", false, "a{fill:url(#x\"})}b{fill:red}", 0, false},
  };
  for (const auto& c : cases) {
    CssCounts counts;
    EXPECT_EQ(sanitize_stylesheet(c.input, c.strip, counts), c.output) << c.input;
    EXPECT_EQ(counts.removed, c.removed) << c.input;
    EXPECT_EQ(counts.animated, c.animated) << c.input;
  }
}

TEST(SanitizeDeclarations, KeepsSafeDeclarationsCompactly) {
  struct Case {
    const char* input;
    const char* output;
    // Empty declarations are not counted, so `fill:red;;stroke:Blue;` gives 0, while the five
    // refused ones of the third row give 5.
    uint32_t removed;
  };
  const Case cases[] = {
      {"fill:red;;stroke:Blue;", "fill:red;stroke:Blue", 0},
      {" Fill : RED ", "Fill:RED", 0},
      {"novalue; :x; f_x:1; cursor:pointer; fill:a\\62", "", 5},
      {"behavior:url(#x);-MOZ-binding:x;fill:red", "fill:red", 2},
      {"content:'a;b';fill:red", "content:'a;b';fill:red", 0},
      {"fill:url(#a) url( '#b');stroke:url(http://x/#a)", "fill:url(#a) url( '#b')", 1},
  };
  for (const auto& c : cases) {
    CssCounts counts;
    EXPECT_EQ(sanitize_declarations(c.input, false, counts), c.output) << c.input;
    EXPECT_EQ(counts.removed, c.removed) << c.input;
  }
}

TEST(IsSafeValue, RefusesScriptsAndOutsideReferences) {
  // The empty value passes, though an empty url() in the next list does not.
  for (const char* v : {"", "red", "url(#a)", "url( #a)url(#b)", "url('#a')", "rgb(1,2,3)"}) {
    EXPECT_TRUE(is_safe_value(v)) << v;
  }
  // One bad part refuses the whole value, as in `url(#a) url(b)`. Words are matched in any letter
  // case, and a lone backslash is enough.
  for (const char* v : {"url()", "url(   )", "URL(data:image/png;base64,xx)", "url(#a) url(b)", "JavaScript:alert(1)",
                        "eXpression(alert(1))", "a\\b", "@import", "x @IMPORT y", "\\", "JAVASCRIPT:x", "image-set(x)",
                        "vbscript:x", "-moz-element(#a)"}) {
    EXPECT_FALSE(is_safe_value(v)) << v;
  }
}

}  // namespace
}  // namespace lumadrift::agent::svg
