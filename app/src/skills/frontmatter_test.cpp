// The SKILL.md front matter reader and the body the model receives.

#include "app/src/skills/frontmatter.h"

#include <gtest/gtest.h>

namespace lumadrift::app::skills {
namespace {

// Wraps `inner` in a closed block, so it must hold no "\n---" of its own, or the block would end
// there.
SkillFrontmatter fm(std::string_view inner) {
  return parse_frontmatter("---\n" + std::string(inner) + "\n---\nbody").first;
}

TEST(SkillFrontmatter, BodyAndNameFromTheBlock) {
  auto [f, body] = parse_frontmatter("---\nname: Report\n---\n\n# Steps");
  EXPECT_EQ(f.name, "Report");
  EXPECT_EQ(body, "# Steps");
  // No front matter, or no closing line: the whole text, untouched.
  for (std::string_view text : {"  \n# Just text\n", "---\nname: x\nno close"}) {
    // Leading blanks and the unclosed block both come back as they were; trimming applies only
    // once a block is found.
    auto [none, whole] = parse_frontmatter(text);
    EXPECT_FALSE(none.name);
    EXPECT_EQ(whole, text);
  }
  // The closing mark is matched as a prefix, so the fourth dash already belongs to the body.
  EXPECT_EQ(parse_frontmatter("---\nname: a\n----\nrest").second, "-\nrest");
}

TEST(SkillFrontmatter, ScalarsListsAndFlags) {
  EXPECT_FALSE(fm("required_tools: [bash, read]").required_tools);
  EXPECT_EQ(fm("required_tools:\n  - bash\n  - \"read\"").required_tools, (std::vector<std::string>{"bash", "read"}));
  // A blank line ends the list before its items.
  EXPECT_FALSE(fm("required_tools:\n\n- bash").required_tools);
  // A key with an empty value takes no continuation lines.
  EXPECT_FALSE(fm("description:\n  indented text").description);
  EXPECT_FALSE(fm("name:Report").name);
  EXPECT_EQ(fm("name:\tReport").name, "Report");
  EXPECT_FALSE(fm("disable_model_invocation: True").disable_model_invocation);
  EXPECT_TRUE(fm("disable_model_invocation: true").disable_model_invocation);
  // Text after ">" makes the value a plain scalar, not a block header.
  EXPECT_EQ(fm("description: > see notes").description, "> see notes");
  EXPECT_EQ(fm("description: \"a: b\"").description, "a: b");
  // Continuation lines join with one space until an indented line is itself a key line, here
  // "icon: x".
  EXPECT_EQ(fm("description: first\n  second\n  icon: x").description, "first second");
  EXPECT_EQ(fm("description: first\n  second\n  icon: x").icon, "x");
  EXPECT_EQ(fm("name: a\nname: b").name, "b");
  // The space in "my key" and the "#" are outside the key alphabet, so neither line is a key line.
  EXPECT_FALSE(fm("my key: x\n# note: y").name);
}

TEST(SkillFrontmatter, BlockScalars) {
  // Folding turns one line break into a space and a blank line into one newline.
  EXPECT_EQ(fm("description: >\n  first\n  second\n\n  third").description, "first second\nthird");
  EXPECT_EQ(fm("description: |\n  first\n  second\n\n  third").description, "first\nsecond\n\nthird");
  EXPECT_EQ(fm("description: |-\n  a\n  b").description, "a\nb");
  EXPECT_EQ(fm("description: |2\n  a").description, "a");
  // The blank line before the next key is still part of the block: "a" and "" join to "a\n".
  EXPECT_EQ(fm("description: |+\n  a\n\nname: n").description, "a\n");
  // " " is shorter than the indent and becomes empty, while "    b" loses two of its four spaces.
  EXPECT_EQ(render_block(BlockStyle::Literal, {"  a", " ", "    b"}, 2), "a\n\n  b");
  // U+3000 takes three bytes, so a cut after two would split it; the whole character goes as white
  // space instead.
  EXPECT_EQ(render_block(BlockStyle::Literal, {"\u3000x"}, 2), "x");
}

TEST(SkillFrontmatter, StripFrontmatterKeepsWhatHasNoCompleteBlock) {
  EXPECT_EQ(strip_frontmatter("---\nname: x\n---\n\nBody line\n"), "Body line\n");
  EXPECT_EQ(strip_frontmatter("  \n---\nname: x\n---\n\nBody line\n"), "Body line\n");
  EXPECT_EQ(strip_frontmatter("plain"), "plain");
  EXPECT_EQ(strip_frontmatter("---\nopen only"), "---\nopen only");
  EXPECT_EQ(strip_frontmatter("\n\nno front matter"), "\n\nno front matter");
}

}  // namespace
}  // namespace lumadrift::app::skills
