#pragma once
// Separating reasoning that a model wrote into its answer between tags (<think>, <thinking>,
// <reasoning>) from the visible answer.

#include <optional>
#include <string>
#include <string_view>

namespace lumadrift::agent {

struct ParsedThinking {
  std::string content;                  // the visible answer, trimmed
  std::optional<std::string> thinking;  // the blocks' texts joined with "\n\n"; absent when none
  bool has_unclosed_tag = false;        // the text ends inside a thinking block
  bool operator==(const ParsedThinking&) const = default;
};

// Complete blocks are taken out tag word by tag word (think, thinking, reasoning), then an opening
// tag still left cuts off everything after it as thinking. Tags match in any letter case and only
// in the bare form "<word>".
ParsedThinking parse_thinking_content(std::string_view text);

}  // namespace lumadrift::agent
