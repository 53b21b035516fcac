/*
 * Checks the prompt as a reader would see it: split into lines for the order of the rules, and
 * searched as a whole for what a switch must add or remove. The flags are given by position, in
 * the order svg, mermaid, latex, openui, so reordering the fields of the struct would silently
 * change what these cases test.
 */
#include "agent-core/src/visual_output/visual_output_prompt.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace lumadrift::agent {
namespace {

// Blank lines come back as empty strings, which the section checks need. A line feed at the very
// end adds no element, so its absence has to be tested on the text itself.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(VisualOutputPrompt, AllFormatsOffLeavesFourPlainRules) {
  const std::string text = visual_output_prompt({false, false, false, false});
  const auto lines = lines_of(text);
  // ASSERT stops the test here on a wrong count, so the indexes 0 to 3 below are valid.
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_TRUE(lines[0].starts_with("Visual output: choose the format"));
  // Matching the end of the line also shows that the sentence about charts in SVG was not added.
  EXPECT_TRUE(lines[1].ends_with("state the takeaway in one sentence."));
  EXPECT_TRUE(lines[2].starts_with("- Formulas: this client does not render LaTeX."));
  EXPECT_EQ(lines[3], "- Anything else stays prose. Leave out any visual that only restates the prose.");
}

TEST(VisualOutputPrompt, AllFormatsOnOrdersRulesThenSvgThenOpenUi) {
  // Empty braces leave the default of each field in place, which is true for all four.
  const std::string text = visual_output_prompt({});
  const auto lines = lines_of(text);
  EXPECT_TRUE(lines[1].find("```openui-lang") != std::string::npos);
  EXPECT_TRUE(lines[1].ends_with(" Never draw a chart in SVG."));
  EXPECT_TRUE(lines[2].starts_with("- Formulas: LaTeX between $...$"));
  EXPECT_TRUE(lines[3].ends_with("Use SVG only for what Mermaid cannot draw or when it must animate."));
  EXPECT_TRUE(lines[4].starts_with("- Pictures: when a shape, layout"));
  EXPECT_TRUE(lines[5].starts_with("- Anything else stays prose."));
  EXPECT_EQ(lines[6], "");
  EXPECT_TRUE(lines[7].starts_with("SVG figures: a ```svg fenced block"));
  EXPECT_TRUE(lines[12].starts_with("- Self-contained: NEVER <script>"));
  EXPECT_EQ(lines[13], "");
  EXPECT_TRUE(lines[14].starts_with("OpenUI blocks:"));
  EXPECT_TRUE(text.ends_with("never inside a list."));
}

TEST(VisualOutputPrompt, EachSwitchRemovesOnlyItsOwnRules) {
  const std::string no_svg = visual_output_prompt({false, true, true, true});
  EXPECT_EQ(no_svg.find("SVG figures:"), std::string::npos);
  EXPECT_EQ(no_svg.find("- Pictures:"), std::string::npos);
  EXPECT_EQ(no_svg.find("Never draw a chart in SVG."), std::string::npos);
  // The line feed straight after the sentence shows the short wording was chosen; the other one
  // goes on with "Use SVG only".
  EXPECT_NE(no_svg.find("it lays itself out.\n"), std::string::npos) << "plain diagrams line";

  const std::string no_openui = visual_output_prompt({true, true, true, false});
  EXPECT_EQ(no_openui.find("OpenUI blocks:"), std::string::npos);
  EXPECT_NE(no_openui.find("state the takeaway in one sentence. Never draw a chart in SVG."), std::string::npos);
  EXPECT_FALSE(no_openui.ends_with("\n"));

  const std::string no_mermaid = visual_output_prompt({true, false, true, false});
  EXPECT_EQ(no_mermaid.find("```mermaid"), std::string::npos);
  // These words are only in the wording used without Mermaid.
  EXPECT_NE(no_mermaid.find("- Pictures: when a diagram, flow, state machine"), std::string::npos);
}

}  // namespace
}  // namespace lumadrift::agent
