#pragma once
// The page-fetch chain: a web address in, the page's readable text (Markdown) out.
//
// Tiers: the remote reader service (FetchMode::Api goes there first and falls back to the local
// chain), a plain HTTP GET, the external fetcher "obscura", the hidden system web view (a renderer
// the desktop program supplies) and headless Chrome. LocalMethod::Auto starts with the plain GET
// and renders the page only when its text looks like it needs scripts; a single method uses only
// that tier. Every tier has connect and total time-outs, a size cap ("page too large") and honours
// the cancellation token. HTML becomes text here, never in a view of the interface.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent-core/src/web_fetch/fetch_config.h"
#include "agent-core/src/web_fetch/filtering_proxy.h"
#include "platform/http/client.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::agent::web {

struct FetchLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  // A server that sends nothing for this long has stalled: the fetch fails ("timed out fetching
  // {url}") and no renderer waits for it again.
  std::chrono::milliseconds stall_timeout{10'000};
  size_t max_bytes = size_t{10} << 20;
  int max_redirects = 10;
};

struct FetchPolicy {
  // The user typed the address: its host may be local or private (a redirect to another local
  // host is still refused).
  bool allow_private = false;
  // Every host may be local or private, redirects included.
  bool any_private_host = false;
  FetchLimits limits;
};

// What a renderer of the hidden web view is asked: the page, its time and size limits, which
// further addresses (redirects, the page's own navigations) it may visit under the fetch's policy,
// and the proxy every one of its requests must go through (sub-resources included).
struct RenderRequest {
  std::string url;
  std::chrono::milliseconds timeout;
  size_t max_bytes;
  // May block (name lookups).
  std::function<bool(const std::string& url)> may_visit;
  ProxyEndpoint proxy;
};

// How a renderer's failure starts when the page passed the memory its renderer may use (the hidden
// web view's words); the chain then tries no other renderer.
inline constexpr std::string_view kRenderMemoryFailure = "the page needs more memory than a fetched page may use";

// Renders a page in the hidden web view; returns its HTML or throws lumadrift::Error.
using PageRenderer = std::function<std::string(const RenderRequest& request, const runtime::CancellationToken& token)>;

struct FetchEnvironment {
  http::Client client;
  PageRenderer webview;  // empty: no web view tier
  // The headless browser (find_chrome at start); none: no browser tier.
  std::optional<std::filesystem::path> browser;
  // The reader service's address; the page address is appended.
  std::string reader_base = "https://r.jina.ai/";
  // Every host may be local or private (LUMADRIFT_ALLOW_PRIVATE_FETCH=1: intranets, tests).
  bool allow_private_network = false;
};

// The environment of the running program: LUMADRIFT_READER_BASE_URL replaces the reader address.
FetchEnvironment default_fetch_environment();

// A page as a server sent it, after redirects.
struct RawPage {
  std::string url;  // the final address
  int status = 0;
  std::string content_type;
  std::string body;
};

struct FetchedPage {
  std::string url;  // the final address
  std::string title;
  std::optional<std::string> description;
  std::string content;       // Markdown, or the text as served for plain-text types
  std::string content_type;  // of `content`: "text/markdown" or the served text type
  std::string original_mime;
  size_t original_size = 0;
  std::string method;  // "api", "fetch", "obscura", "webview" or "headless"
};

// GET with the redirects followed by hand, each hop checked against the policy. A non-2xx status
// is an error ("HTTP 404 for {url}"). Throws lumadrift::Error.
//
// When the plain GET ends with such a status and a renderer still shows the page, the page's text
// starts with a note of the status: what a browser shows then may be the server's error page.
RawPage http_get_page(const http::Client& client, const std::string& url, const FetchPolicy& policy,
                      const runtime::CancellationToken& token, const http::Headers& headers = {});
RawPage http_get_page(const FetchEnvironment& env, const std::string& url, const FetchPolicy& policy,
                      const runtime::CancellationToken& token, const http::Headers& headers = {});

// Turns served bytes into a FetchedPage: HTML through readable extraction, text types as they are,
// anything else refused.
FetchedPage page_from_raw(const RawPage& raw, std::string method);

// The proxy a render of `url` sends every request through: only `url`'s own host and port may be
// local or private when `policy.allow_private` (the caller has already judged that address), every
// destination when `policy.any_private_host`, none otherwise. A plain HTTP answer that decodes
// past the page's size cap (times four, room for its images) is cut; a render whose answer was cut
// fails with "page too large".
// Throws lumadrift::Error.
std::unique_ptr<FilteringProxy> render_proxy(const std::string& url, const FetchPolicy& policy);

FetchedPage fetch_page(const std::string& url, const FetchConfig& config, const FetchPolicy& policy,
                       const FetchEnvironment& env, const runtime::CancellationToken& token);

}  // namespace lumadrift::agent::web
