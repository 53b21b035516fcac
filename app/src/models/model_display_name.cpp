/*
 * Builds a readable model name from an identifier. The part before the first colon is split at
 * hyphens and formatted word by word, and the part after it is appended in capitals, so
 * "gpt-7b:free" becomes "GPT 7b FREE".
 */
#include "app/src/models/model_display_name.h"

#include <algorithm>
#include <vector>

#include "agent-core/src/text/unicode_case.h"
#include "platform/base/utf8.h"

namespace lumadrift::app {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

using agent::unicode_lower;
using agent::unicode_upper;

std::string format_word(std::string_view word) {
  const std::string lowered = unicode_lower(word);
  if (lowered == "gpt" || lowered == "oss") return unicode_upper(word);
  // Also catches an empty word, for which all_of is true; without this return, word.front() below
  // would be undefined.
  if (std::all_of(word.begin(), word.end(), is_digit)) return std::string(word);
  if (!is_digit(word.front())) {
    // Finds the end of the first UTF-8 character, so that a multi-byte letter is not cut.
    const size_t end = utf8::char_offset(word, 1);
    return unicode_upper(word.substr(0, end)) + std::string(word.substr(end));
  }
  std::string out;
  for (char c : word) {
    if (is_digit(c) && !out.empty()) {
      const char last = out.back();
      // Sets off a digit that follows a letter: "3b7" becomes "3b 7", while "3.5" and "70b" stay
      // whole.
      if (last != ' ' && last != '.' && !is_digit(last)) out += ' ';
    }
    out += c;
  }
  return out;
}

// Keeps empty parts and returns at least one even for empty text, so parts[0] is valid for the
// caller. The views point into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

std::string format_model_display_name(std::string_view model_id) {
  const std::vector<std::string_view> parts = split(model_id, ':');
  std::string out;
  bool first = true;
  for (std::string_view word : split(parts[0], '-')) {
    if (!first) out += ' ';
    first = false;
    out += format_word(word);
  }
  // Parts after a second colon are dropped: "a:b:c" gives "A B".
  if (parts.size() >= 2) {
    out += ' ';
    out += unicode_upper(parts[1]);
  }
  return out;
}

}  // namespace lumadrift::app
