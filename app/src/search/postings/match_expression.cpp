/*
 * Quotes words one by one into a single string: a"b and c become "a""b" "c", and no words give an
 * empty string.
 */
#include "app/src/search/postings/match_expression.h"

namespace lumadrift::app {

std::string fts_match_expression(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += ' ';
    out += '"';
    for (char c : word) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace lumadrift::app
