#include "platform/base/text_lines.h"

namespace lumadrift {

std::vector<std::string_view> split_at_line_feeds(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines = split_at_line_feeds(text);
  // Only a line that a feed ended can end in the carriage return of a "\r\n": the last line, when
  // the text does not end in a feed, keeps its own.
  const size_t ended = text.ends_with('\n') ? lines.size() : lines.size() - (lines.empty() ? 0 : 1);
  for (size_t i = 0; i < ended; ++i) {
    if (lines[i].ends_with('\r')) lines[i].remove_suffix(1);
  }
  return lines;
}

}  // namespace lumadrift
