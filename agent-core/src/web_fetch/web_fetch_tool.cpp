/*
 * Hands web pages to the model as text, and raw bytes to callers that need the file itself. Both
 * classes clear allow_private in their own copy of the policy, whatever the caller passed, before
 * a fetch can use it. They differ in how they fail: the tool throws the fetch error again with a
 * prefix, while HttpUrlByteFetcher returns its message in the Outcome.
 */
#include "agent-core/src/web_fetch/web_fetch_tool.h"

#include <fmt/format.h>

#include "platform/base/error.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"

namespace lumadrift::agent::web {

const tools::ArgSchema& WebFetchArgs::schema() {
  static const tools::ArgField fields[] = {tools::arg<&WebFetchArgs::url>("url", "The http or https address")};
  static const tools::ArgSchema s{"WebFetchArgs", fields};
  return s;
}

WebFetchTool::WebFetchTool(FetchConfig config, FetchEnvironment env, FetchPolicy policy)
    : config_(std::move(config)), env_(std::move(env)), policy_(policy) {
  policy_.allow_private = false;  // the model chooses these addresses
}

std::string WebFetchTool::description() const {
  return "Fetch a web page (http or https) and return its main content as Markdown: title, headings, "
         "paragraphs, lists, tables, code and links. Use it to read a page found by web_search or named by "
         "the user.";
}

std::string WebFetchTool::run(WebFetchArgs args, const runtime::CancellationToken& cancel) {
  LD_LOG_INFO("🌐 [web_fetch] Fetching {}", args.url);
  FetchedPage page;
  try {
    page = fetch_page(args.url, config_, policy_, env_, cancel);
  } catch (const Error& e) {
    throw Error::format("Web fetch error: {}", e.message());
  }
  std::string out;
  if (!page.title.empty()) out += fmt::format("# {}\n\n", page.title);
  out += fmt::format("Source: {}\n\n", page.url);
  // The limit counts bytes. If a three-byte character begins at offset 99,999, the cut moves back
  // to 99,999 and the character is dropped whole.
  if (page.content.size() > kWebFetchMaxChars) {
    const size_t cut = utf8::floor_char_boundary(page.content, kWebFetchMaxChars);  // whole characters
    out += page.content.substr(0, cut);
    out += fmt::format("\n\n[Content truncated: showing {} of {} characters]", cut, page.content.size());
  } else {
    out += page.content;
  }
  return out;
}

HttpUrlByteFetcher::HttpUrlByteFetcher(FetchPolicy policy)
    : policy_(policy), client_(default_fetch_environment().client) {
  policy_.allow_private = false;
}

HttpUrlByteFetcher::Outcome HttpUrlByteFetcher::fetch(const std::string& url) const {
  try {
    RawPage raw = http_get_page(client_, url, policy_, {});
    return Outcome{Bytes{std::move(raw.body), std::move(raw.content_type), std::move(raw.url)}, {}};
  } catch (const Error& e) {
    // An Outcome from here holds either the bytes or a message, so callers must test for the bytes
    // before using them.
    return Outcome{std::nullopt, e.message()};
  }
}

}  // namespace lumadrift::agent::web
