/*
 * Walks the text once and returns views into it, so the characters behind the argument must
 * outlive the result.
 */
#include "agent-core/src/text_lines.h"

namespace lumadrift::agent {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool has_lf = end != std::string_view::npos;
    if (!has_lf) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // With no feed after it, a carriage return stays in the line.
    if (has_lf && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace lumadrift::agent
