#pragma once
// The front matter of a SKILL.md: an optional block between a first line starting with "---" and the
// next "\n---", in a small line-based subset of YAML (key lines, "- " list items, plain and quoted
// scalars with indented continuation lines, "|" and ">" block scalars; no nesting, no flow syntax,
// no comments). Unknown keys are read and dropped; the later of two equal keys wins. Never fails:
// what does not fit the grammar is ignored.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumadrift::app::skills {

struct SkillFrontmatter {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> icon;
  std::optional<std::vector<std::string>> required_tools;
  bool disable_model_invocation = false;
  bool disable_user_invocation = false;
};

// (front matter, body trimmed at both ends); without a closed front matter the whole text is the body.
std::pair<SkillFrontmatter, std::string> parse_frontmatter(std::string_view text);

// (key, value) of a key line: the key made of ASCII letters, digits, "_", "-", "."; the value empty
// or starting with a space or tab.
std::optional<std::pair<std::string_view, std::string_view>> split_key(std::string_view line);

enum class BlockStyle { Literal, Folded };
// Dedents the collected block lines by `indent` bytes (a line shorter than that, or one whose cut
// would split a multi-byte character, loses all its leading white space) and joins them by style.
std::string render_block(BlockStyle style, const std::vector<std::string_view>& lines, size_t indent);

// The body of a SKILL.md for the model: after the closing "\n---", leading white space removed; the
// text unchanged without complete front matter.
std::string_view strip_frontmatter(std::string_view text);

}  // namespace lumadrift::app::skills
