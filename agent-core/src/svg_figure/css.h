#pragma once
// The stylesheet sanitiser for figures: a forgiving scanner that cuts CSS into statements, rules and
// declarations, keeps what passes fixed tests and writes it back compactly, counting what it drops.
// Strings, escapes and url() tokens are delimited as a CSS Syntax Level 3 tokenizer delimits them,
// so the pieces it judges are the pieces a browser will see. The output never contains a comment.

#include <cstdint>
#include <string>
#include <string_view>

namespace lumadrift::agent::svg {

struct CssCounts {
  uint32_t removed = 0;   // statements, rules, keyframe blocks and declarations dropped
  bool animated = false;  // keyframes or an animation/transition declaration was met
};

// False for backslashes, script or expression functions, "@import", and any url() that does not
// point at a fragment ("#id") inside the figure.
bool is_safe_value(std::string_view value);

// Each closed comment becomes one space; an unclosed one drops the rest of the text.
std::string strip_comments(std::string_view text);

// A declaration list (a "style" attribute or a rule's block) as "prop:value;prop:value".
std::string sanitize_declarations(std::string_view text, bool strip_animation, CssCounts& counts);

// The text of a <style> element: style rules, @media/@supports (nested at most eight deep) and
// keyframes stay; every other at-rule and every statement without a block goes.
std::string sanitize_stylesheet(std::string_view text, bool strip_animation, CssCounts& counts);

}  // namespace lumadrift::agent::svg
