#pragma once
// HTML to Markdown for model input: headings, paragraphs, emphasis, links and images (resolved
// against the page address), nested lists, block quotes, fenced code with its language, and GFM
// tables. Scripts, styles, forms, hidden elements and page furniture (navigation, asides, footers,
// banners) are left out. One pass over the tree, each table drawn once, output streamed into one string, within a time
// limit.

#include <chrono>
#include <string>
#include <string_view>

#include "agent-core/src/web_fetch/html_document.h"

namespace lumadrift::agent::web {

struct MarkdownOptions {
  // Relative links and images are resolved against this address; empty: kept as written.
  std::string base_url;
  // Past this the conversion stops where it is and says so: a page that is hard to convert never
  // holds a turn for long.
  std::chrono::milliseconds time_limit{2000};
};

std::string node_to_markdown(const HtmlNode* node, const MarkdownOptions& options = {});
// The whole page's body.
std::string html_to_markdown(std::string_view html, const MarkdownOptions& options = {});

// `href` resolved against `base`; `href` unchanged when either cannot be read as an address.
std::string resolve_url(std::string_view base, std::string_view href);

}  // namespace lumadrift::agent::web
