/*
 * Runs one Parser over the input, with max_depth raised to 4 where the caller gives less.
 */
#include "agent-core/src/web_fetch/html_parser.h"

#include <algorithm>

#include "agent-core/src/web_fetch/html_parser_internal.h"

namespace lumadrift::agent::web {

HtmlNode* parse_html(std::string_view html, HtmlArena& arena, size_t max_depth) {
  return html::Parser(html, arena, std::max<size_t>(max_depth, 4)).run();
}

}  // namespace lumadrift::agent::web
