#pragma once
// Readable content of a web page: the element that holds the page's main text (an <article> or
// <main> when the page marks one, else the block whose paragraphs score highest, else the body),
// with its title and description, converted to Markdown.

#include <optional>
#include <string>
#include <string_view>

#include "agent-core/src/web_fetch/html_document.h"

namespace lumadrift::agent::web {

// The element holding the main text; the body when nothing stands out.
const HtmlNode* main_content(const HtmlDocument& doc);

struct ReadablePage {
  std::string title;                       // <title>, else og:title; may be empty
  std::optional<std::string> description;  // meta description or og:description
  std::string markdown;                    // the main content
};

// `url` is the page's address, for resolving its links.
ReadablePage readable_page(std::string_view html, std::string_view url);

}  // namespace lumadrift::agent::web
