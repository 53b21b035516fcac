/*
 * Runs a web search and turns an engine's result page into titles, addresses and snippets.
 * WebSearchTool::run calls search_with_fallback, which tries the chosen engine and then the others
 * through search_on until one gives hits. search_on fetches the result page with the plain client,
 * parses it, and loads the same address in the browser, if there is one, when no hits came out. An
 * engine without hits throws, which moves the chain on; cancellation ends it.
 * extract_search_keywords stands apart from this path and cuts free text down to query words.
 */
#include "agent-core/src/web_search/web_search.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "agent-core/src/web_fetch/html_document.h"
#include "agent-core/src/web_fetch/html_to_markdown.h"
#include "agent-core/src/web_fetch/renderers.h"
#include "platform/base/ascii.h"
#include "platform/base/error.h"
#include "platform/base/percent_encoding.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"

namespace lumadrift::agent::web {
namespace {

constexpr size_t kMaxSearchResults = 50;
constexpr size_t kMaxSnippet = 400;

// Collects six bits per character and writes a byte whenever eight are waiting: "aHR0" has the
// values 26, 7, 17 and 52 and gives "htt". Accepts the plain and the URL alphabet, and stops at
// the first other character, "=" padding included, keeping what was decoded so far.
std::string base64url_decode(std::string_view text) {
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '-' || c == '+')
      v = 62;
    else if (c == '_' || c == '/')
      v = 63;
    else
      break;
    // Bits already written out are not cleared. They shift off the top of the unsigned value, and
    // the 0xFF mask below keeps them out of the next byte.
    value = (value << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

// The value of `key` in the query of `url` ("" when absent), percent-decoded.
std::string query_param(std::string_view url, std::string_view key) {
  const size_t q = url.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = url.substr(q + 1);
  while (!rest.empty()) {
    // Without a further "&" the pair is the whole rest; the min() below then keeps remove_prefix
    // within the text and ends the loop.
    const size_t amp = std::min(rest.find('&'), rest.size());
    const std::string_view pair = rest.substr(0, amp);
    const size_t eq = pair.find('=');
    // The key is compared as written, before decoding, and the first match wins. A pair without
    // "=" is passed over.
    if (eq != std::string_view::npos && pair.substr(0, eq) == key) return percent_decode(pair.substr(eq + 1), true);
    rest.remove_prefix(std::min(amp + 1, rest.size()));
  }
  return {};
}

// The test is case-sensitive and looks at the prefix alone. It decides which unwrapped targets and
// which hits are kept.
bool http_url(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

// Engines wrap result links in redirects of their own; the target is inside.
std::string unwrap_link(SearchProvider provider, std::string href) {
  // A target is taken only when it is an http or https address. Otherwise the link comes back
  // unchanged, so a redirect of an unknown form still leaves a usable hit.
  switch (provider) {
    case SearchProvider::DuckDuckGo:
      if (href.find("duckduckgo.com/l/") != std::string::npos) {
        if (std::string target = query_param(href, "uddg"); http_url(target)) return target;
      }
      break;
    case SearchProvider::Bing:
      if (href.find("/ck/a") != std::string::npos) {
        const std::string u = query_param(href, "u");
        // "a1" is a marker in front of the encoded address. It must be cut off, because both
        // characters are valid base64 and would be decoded as data.
        if (u.starts_with("a1")) {
          if (std::string target = base64url_decode(std::string_view(u).substr(2)); http_url(target)) return target;
        }
      }
      break;
    case SearchProvider::Yahoo:
      if (const size_t ru = href.find("/RU="); ru != std::string::npos) {
        // The target runs from after "/RU=" to the next slash, so its own slashes must be
        // percent-encoded. In "x/RU=abc/RK", ru is 1 and end is 8, which gives 8 - 1 - 4 = 3
        // characters, "abc". With no closing slash the count is huge and substr stops at the end
        // of the text.
        const size_t end = href.find('/', ru + 4);
        if (std::string target = percent_decode(std::string_view(href).substr(ru + 4, end - ru - 4), true);
            http_url(target))
          return target;
      }
      break;
    // Baidu's target is not in the link; parse_search_page reads it from the container's "mu"
    // attribute.
    case SearchProvider::Baidu: break;
  }
  return href;
}

std::string engine_origin(SearchProvider provider) {
  // The origin can be replaced per engine, for example through LUMADRIFT_SEARCH_BASE_YAHOO; an
  // empty value counts as unset. Closing slashes are dropped because search_page_url appends a
  // path that starts with one.
  const std::string env_name = "LUMADRIFT_SEARCH_BASE_" + ascii_upper(search_provider_id(provider));
  if (const char* base = std::getenv(env_name.c_str()); base != nullptr && *base != '\0') {
    std::string origin = base;
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    return origin;
  }
  switch (provider) {
    case SearchProvider::Yahoo: return "https://search.yahoo.com";
    case SearchProvider::Baidu: return "https://www.baidu.com";
    case SearchProvider::Bing: return "https://www.bing.com";
    case SearchProvider::DuckDuckGo: break;
  }
  return "https://html.duckduckgo.com";
}

// The limit is in bytes and does not include the ellipsis, so a clipped text can come out slightly
// longer than max.
std::string clip(std::string text, size_t max) {
  if (text.size() <= max) return text;
  return std::string(utf8::byte_prefix(text, max)) + "…";
}

struct EngineMarkup {
  const char* result;      // one hit's element
  const char* title_link;  // the link inside it
  const char* snippet;     // the snippet element, or "" for the hit's own text
};

// For Bing, Yahoo and Baidu title_link selects the heading around the link, for DuckDuckGo the
// link itself; parse_search_page handles both. These selectors follow the engines' own markup, and
// when one stops matching, the engine simply gives no hits.
EngineMarkup markup_of(SearchProvider provider) {
  switch (provider) {
    case SearchProvider::Bing: return {"li.b_algo", "h2", "p"};
    case SearchProvider::Yahoo: return {"div.algo", "h3", "div.compText"};
    case SearchProvider::Baidu: return {"div.c-container", "h3", ".c-abstract"};
    case SearchProvider::DuckDuckGo: break;
  }
  return {"div.result", "a.result__a", ".result__snippet"};
}

}  // namespace

std::string search_page_url(SearchProvider provider, const std::string& query) {
  // Everything outside the unreserved set is encoded, so an "&" or "#" in the query cannot end the
  // parameter early.
  const std::string q = percent_encode(query, kUrlUnreserved, true);
  const std::string origin = engine_origin(provider);
  switch (provider) {
    case SearchProvider::Yahoo: return origin + "/search?p=" + q;
    case SearchProvider::Baidu: return origin + "/s?wd=" + q;
    case SearchProvider::Bing: return origin + "/search?q=" + q;
    case SearchProvider::DuckDuckGo: break;
  }
  return origin + "/html/?q=" + q;
}

// Reads hits in page order. An element without a link, a title or a web address is skipped and
// does not count towards max_results.
std::vector<SearchHit> parse_search_page(SearchProvider provider, std::string_view html, std::string_view page_url,
                                         size_t max_results) {
  const EngineMarkup m = markup_of(provider);
  HtmlDocument doc(html);
  std::vector<SearchHit> hits;
  for (const HtmlNode* result : find_all(doc.body(), selector(m.result), false)) {
    if (hits.size() >= max_results) break;
    if (has_class(result, "result--ad")) continue;
    const HtmlNode* holder = find_first(result, selector(m.title_link));
    if (holder == nullptr) continue;
    // The title selector may have matched a heading, in which case the first anchor inside it is
    // the link.
    const HtmlNode* link = tag_name(holder) == "a" ? holder : find_first(holder, selector("a"));
    if (link == nullptr || !attribute(link, "href")) continue;
    SearchHit hit;
    hit.title = text_content(link);
    // Unwrapping runs before and after resolving. A relative "/l/?uddg=..." lacks the host name
    // that the DuckDuckGo test looks for until it has been joined to page_url, so only the second
    // pass can open it.
    std::string href = resolve_url(page_url, unwrap_link(provider, std::string(*attribute(link, "href"))));
    hit.url = unwrap_link(provider, href);
    if (provider == SearchProvider::Baidu) {
      // The container names the real target; the link itself is a redirect through the engine.
      if (auto mu = attribute(result, "mu"); mu && http_url(*mu)) hit.url = std::string(*mu);
    }
    if (hit.title.empty() || !http_url(hit.url)) continue;
    const HtmlNode* snippet = find_first(result, selector(m.snippet));
    if (snippet != nullptr) {
      hit.snippet = text_content(snippet);
    } else {
      // Without a snippet element the hit's whole text serves, less the title at its start, so
      // that the title is not shown twice.
      std::string all = text_content(result);
      if (all.starts_with(hit.title)) all = collapse_whitespace(all.substr(hit.title.size()));
      hit.snippet = std::move(all);
    }
    hit.snippet = clip(std::move(hit.snippet), kMaxSnippet);
    hits.push_back(std::move(hit));
  }
  return hits;
}

WebSearchResponse search_on(SearchProvider provider, const std::string& query, size_t max_results,
                            const FetchEnvironment& env, const runtime::CancellationToken& token) {
  // A request for 0 becomes 1 and one for 80 becomes 50. A negative count, cast to size_t in
  // WebSearchTool::run, would turn into a huge number and also end as 50.
  max_results = std::clamp<size_t>(max_results, 1, kMaxSearchResults);
  const std::string url = search_page_url(provider, query);
  // The engine's address is the program's or the user's, so it may be local; result links are
  // checked when they are fetched.
  FetchPolicy policy{.any_private_host = true,
                     .limits = {.total_timeout = std::chrono::seconds(20), .max_bytes = size_t{5} << 20}};
  WebSearchResponse response{query, std::string(search_provider_id(provider)), {}};
  std::string failure;
  try {
    const RawPage page = http_get_page(env.client, url, policy, token, {{"Accept-Language", "en-US,en;q=0.8"}});
    response.results = parse_search_page(provider, page.body, page.url, max_results);
  } catch (const Error& e) {
    // Cancellation can arrive as an ordinary Error. Throwing it on here keeps the browser from
    // being started for a search nobody waits for.
    if (token.is_cancelled()) throw;
    failure = e.message();
  }
  // Engines that answer plain clients with a challenge page are asked through the browser.
  if (response.results.empty() && !token.is_cancelled()) {
    // The browser is also tried when the plain fetch succeeded but its page held no hits.
    if (const auto& browser = env.browser) {
      try {
        // The engine's own address may be local; what its page loads from elsewhere may not.
        const auto proxy = render_proxy(url, FetchPolicy{.allow_private = true,
                                                         .any_private_host = env.allow_private_network,
                                                         .limits = policy.limits});
        // The proxy object must live until the render returns, because the browser is given its
        // endpoint.
        const std::string html = chrome_render(*browser, url, policy.limits.total_timeout, policy.limits.max_bytes,
                                               token, {}, proxy->endpoint());
        response.results = parse_search_page(provider, html, url, max_results);
      } catch (const Error& e) {
        if (token.is_cancelled()) throw;
        // Replaces the message of the plain fetch. If the browser loads a page without hits
        // instead, the earlier message stays and is the one reported.
        failure = e.message();
      }
    }
  }
  if (response.results.empty()) {
    // No hits is an error rather than an empty response; search_with_fallback relies on this to
    // try the next engine.
    throw Error::format("{}: {}", search_provider_id(provider), failure.empty() ? "no results" : failure);
  }
  return response;
}

WebSearchResponse search_with_fallback(SearchProvider provider, const std::string& query, size_t max_results,
                                       const FetchEnvironment& env, const runtime::CancellationToken& token) {
  // The chosen engine goes first and the rest keep their list order: for Bing that is Bing,
  // DuckDuckGo, Yahoo, Baidu.
  std::vector<SearchProvider> order{provider};
  for (SearchProvider p : kSearchProviders) {
    if (p != provider) order.push_back(p);
  }
  std::string failures;
  for (SearchProvider p : order) {
    try {
      return search_on(p, query, max_results, env, token);
    } catch (const Error& e) {
      // Tested before the failure is recorded, so a cancelled search is not blamed on the engine
      // and no further engine is asked.
      if (token.is_cancelled()) throw Error("the search was cancelled");
      LD_LOG_WARN("⚠️ [search] {} failed: {}", search_provider_id(p), e.message());
      failures += failures.empty() ? e.message() : "; " + e.message();
    }
  }
  // Reached only when no engine gave hits. The text joins one message per engine, each led by its
  // id, as in "yahoo: no results; baidu: no results".
  throw Error(failures);
}

// Splits the text into words, drops filler and joins at most 12 of the rest with spaces: "What is
// the C++ standard?" becomes "C++ standard".
std::string extract_search_keywords(std::string_view text) {
  static const std::vector<std::string_view> kFiller = {
      "a",      "an",     "the",  "is",   "are",  "was",   "were",     "be",     "to",     "of",    "and",    "or",
      "in",     "on",     "at",   "for",  "with", "about", "what",     "whats",  "what's", "who",   "whom",   "which",
      "when",   "where",  "why",  "how",  "do",   "does",  "did",      "can",    "could",  "would", "should", "will",
      "please", "tell",   "me",   "i",    "you",  "my",    "your",     "it",     "its",    "this",  "that",   "these",
      "those",  "search", "find", "look", "up",   "web",   "internet", "online", "know",   "want",  "need",   "give"};
  std::vector<std::string> words;
  std::string current;
  const auto flush = [&] {
    if (current.empty()) return;
    // Only the comparison uses lower case; the word is kept as the user spelled it.
    const std::string lowered = ascii_lower(current);
    if (std::find(kFiller.begin(), kFiller.end(), lowered) == kFiller.end()) words.push_back(current);
    current.clear();
  };
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters and must stay in the word, or the
    // character would be split. "+" and "#" keep names such as "C++" and "C#" whole. The unsigned
    // value matters because isalnum is undefined for negative ones.
    if (u >= 0x80 || std::isalnum(u) || c == '-' || c == '\'' || c == '.' || c == '+' || c == '#') {
      current += c;
    } else {
      flush();
    }
  }
  // The last word has no separator after it to trigger the flush in the loop.
  flush();
  // Removes the dot that ends a sentence while dots inside a word, as in "3.14", stay. A word made
  // only of dots or apostrophes becomes empty here and is erased next.
  for (auto& w : words) {
    while (!w.empty() && (w.back() == '.' || w.back() == '\'')) w.pop_back();
  }
  words.erase(std::remove(words.begin(), words.end(), std::string()), words.end());
  if (words.size() > 12) words.resize(12);
  std::string out;
  for (const auto& w : words) out += out.empty() ? w : " " + w;
  // Text made up of filler alone, such as "what is this", leaves no words, so the whole text is
  // used instead.
  if (out.empty()) out = collapse_whitespace(text);
  return out;
}

const tools::ArgSchema& WebSearchArgs::schema() {
  static const tools::ArgField fields[] = {
      tools::arg<&WebSearchArgs::query>("query", "The search query"),
      tools::arg<&WebSearchArgs::max_results>("max_results", "How many results to return (default 10, at most 50)")};
  static const tools::ArgSchema s{"WebSearchArgs", fields};
  return s;
}

WebSearchTool::WebSearchTool(SearchProvider provider, FetchEnvironment env)
    : provider_(provider), env_(std::move(env)) {}

std::string WebSearchTool::description() const {
  return "Search the web and return the top results (title, address and snippet of each). Use web_fetch to read "
         "a result in full.";
}

std::string WebSearchTool::run(WebSearchArgs args, const runtime::CancellationToken& cancel) {
  LD_LOG_INFO("🔍 [web_search] Searching {} for: {}", search_provider_id(provider_), args.query);
  try {
    return render_search_results(search_with_fallback(
        provider_, args.query, static_cast<size_t>(args.max_results.value_or(kDefaultSearchResults)), env_, cancel));
  } catch (const Error& e) {
    throw Error::format("Web search error: {}", e.message());
  }
}

// Numbers the hits from 1. The engine named in the heading is the one that answered, which after a
// fallback is not the one the tool was set up with.
std::string render_search_results(const WebSearchResponse& response) {
  std::string out = fmt::format("Search results for \"{}\" (via {}, {} results):\n", response.query, response.provider,
                                response.results.size());
  for (size_t i = 0; i < response.results.size(); ++i) {
    const SearchHit& hit = response.results[i];
    out += fmt::format("\n{}. {}\n   URL: {}\n", i + 1, hit.title, hit.url);
    if (!hit.snippet.empty()) out += fmt::format("   {}\n", hit.snippet);
  }
  return out;
}

}  // namespace lumadrift::agent::web
