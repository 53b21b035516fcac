/*
 * Case mapping builds a new string from the header's per-character functions, while trimming only
 * narrows the view it is given. The trimmed views point into the caller's text, so they must not
 * outlive it.
 */
#include "platform/base/ascii.h"

namespace lumadrift {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

std::string_view trim_start(std::string_view text, std::string_view blanks) {
  const size_t first = text.find_first_not_of(blanks);
  // A text made only of blanks ends here, since substr would throw on npos.
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view trim_end(std::string_view text, std::string_view blanks) {
  const size_t last = text.find_last_not_of(blanks);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view trim(std::string_view text, std::string_view blanks) {
  return trim_end(trim_start(text, blanks), blanks);
}

}  // namespace lumadrift
