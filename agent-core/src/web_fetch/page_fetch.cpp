#include "agent-core/src/web_fetch/page_fetch.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "agent-core/src/web_fetch/html_to_markdown.h"
#include "agent-core/src/web_fetch/page_charset.h"
#include "agent-core/src/web_fetch/readable.h"
#include "agent-core/src/web_fetch/renderers.h"
#include "agent-core/src/web_fetch/url_guard.h"
#include "platform/base/ascii.h"
#include "platform/base/error.h"
#include "platform/http/errors.h"
#include "platform/log/logger.h"

namespace lumadrift::agent::web {
namespace {

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36";
// A page whose readable text is shorter than this, and that runs scripts, is rendered.
constexpr size_t kThinPage = 200;

std::string mime_of(std::string_view content_type) {
  std::string mime = ascii_lower(content_type.substr(0, content_type.find(';')));
  mime.erase(std::remove_if(mime.begin(), mime.end(), [](unsigned char c) { return std::isspace(c); }), mime.end());
  return mime;
}

bool is_html(std::string_view mime, std::string_view body) {
  if (mime == "text/html" || mime == "application/xhtml+xml") return true;
  if (!mime.empty()) return false;
  const std::string head = ascii_lower(body.substr(0, 512));
  return head.find("<html") != std::string::npos || head.find("<!doctype html") != std::string::npos;
}

bool is_text_type(std::string_view mime) {
  return mime.starts_with("text/") || mime == "application/json" || mime == "application/xml" ||
         mime.ends_with("+json") || mime.ends_with("+xml") || mime == "application/javascript";
}

std::chrono::milliseconds left_of(std::chrono::steady_clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(1),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
}

// A render through `proxy`: when the proxy cut an answer that decoded past its cap, the page is
// too large whatever the renderer made of the rest.
template <typename Render>
std::string within_proxy_cap(const FilteringProxy& proxy, Render&& render) {
  std::string html;
  try {
    html = render();
  } catch (const Error&) {
    if (proxy.cut() > 0) throw Error("page too large");
    throw;
  }
  if (proxy.cut() > 0) throw Error("page too large");
  return html;
}

FetchedPage rendered(const std::string& url, const std::string& html, std::string method) {
  return page_from_raw(RawPage{url, 200, "text/html", html}, std::move(method));
}

std::chrono::milliseconds env_seconds(const char* name, std::chrono::milliseconds fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr) return fallback;
  char* end = nullptr;
  const long secs = std::strtol(value, &end, 10);
  if (end == value || *end != '\0' || secs <= 0) return fallback;
  return std::chrono::seconds(secs);
}

// The reader service answers with the page as Markdown.
FetchedPage reader_fetch(const std::string& url, const FetchConfig& config, const FetchPolicy& policy,
                         const FetchEnvironment& env, const runtime::CancellationToken& token) {
  http::Headers headers;
  headers.emplace_back("Accept", "text/plain");
  headers.emplace_back("X-Return-Format", "markdown");
  if (config.jina_api_key && !config.jina_api_key->empty())
    headers.emplace_back("Authorization", "Bearer " + *config.jina_api_key);
  // The reader service is the user's choice of server; the page address it is asked for is checked.
  FetchPolicy reader_policy = policy;
  reader_policy.any_private_host = true;
  const RawPage raw = http_get_page(env.client, env.reader_base + url, reader_policy, token, headers);
  FetchedPage page;
  page.url = url;
  page.content = raw.body;
  page.content_type = "text/markdown";
  page.original_mime = mime_of(raw.content_type);
  page.original_size = raw.body.size();
  page.method = "api";
  if (page.content.starts_with("Title: ")) {
    const size_t eol = page.content.find('\n');
    page.title = page.content.substr(7, eol == std::string::npos ? std::string::npos : eol - 7);
  }
  return page;
}

}  // namespace

std::unique_ptr<FilteringProxy> render_proxy(const std::string& url, const FetchPolicy& policy) {
  FilteringProxyOptions options;
  options.allow_private = policy.any_private_host;
  if (policy.allow_private) options.exceptions.push_back({url_host(url), url_port(url)});
  options.connect_timeout = policy.limits.connect_timeout;
  options.idle_timeout = policy.limits.total_timeout;
  options.max_decoded_bytes = policy.limits.max_bytes * 4;
  return std::make_unique<FilteringProxy>(std::move(options));
}

std::string_view fetch_mode_text(FetchMode mode) { return mode == FetchMode::Api ? "api" : "local"; }

std::string_view local_method_text(LocalMethod method) {
  switch (method) {
    case LocalMethod::FetchOnly: return "fetch";
    case LocalMethod::ObscuraOnly: return "obscura";
    case LocalMethod::WebViewOnly: return "webview";
    case LocalMethod::ChromeOnly: return "headless";
    case LocalMethod::Auto: break;
  }
  return "auto";
}

LocalMethod local_method_from_text(std::string_view text) {
  if (text == "fetch") return LocalMethod::FetchOnly;
  if (text == "obscura") return LocalMethod::ObscuraOnly;
  if (text == "webview") return LocalMethod::WebViewOnly;
  if (text == "headless") return LocalMethod::ChromeOnly;
  return LocalMethod::Auto;
}

FetchEnvironment default_fetch_environment() {
  FetchEnvironment env{
      http::Client(http::ClientOptions{.user_agent = std::string(kUserAgent), .follow_redirects = false})};
  env.browser = find_chrome();
  if (const char* base = std::getenv("LUMADRIFT_READER_BASE_URL"); base != nullptr && *base != '\0')
    env.reader_base = base;
  if (const char* open = std::getenv("LUMADRIFT_ALLOW_PRIVATE_FETCH"); open != nullptr && std::string_view(open) == "1")
    env.allow_private_network = true;
  return env;
}

RawPage http_get_page(const http::Client& client, const std::string& url, const FetchPolicy& policy,
                      const runtime::CancellationToken& token, const http::Headers& headers) {
  const auto deadline = std::chrono::steady_clock::now() + policy.limits.total_timeout;
  std::string current = url;
  const std::string typed_host = url_host(url);
  // A typed address may be local only when its text names a local destination itself; a name that
  // merely resolves to one is judged as a model's fetch. Once connected, later hops may come back to
  // that very address and port, and nowhere else local.
  const bool typed_local = policy.allow_private && names_local_destination(url);
  std::optional<ConnectedAddress> typed_destination;
  for (int hop = 0;; ++hop) {
    const bool same_host = url_host(current) == typed_host;
    const bool private_allowed = policy.any_private_host || (typed_local && same_host);
    check_fetch_url(current, private_allowed);
    http::Request request{.url = current, .headers = headers};
    // The name is resolved again when the connection opens: checking that address too keeps a name
    // that answers differently the second time from reaching the user's own machine or network.
    if (!policy.any_private_host) {
      const bool first = hop == 0;
      request.allow_address = [&typed_destination, private_allowed, first](const sockaddr& address) {
        if (!is_private_socket_address(address)) return true;
        if (!private_allowed) return false;
        if (first) {
          typed_destination = ConnectedAddress::of(address);
          return true;
        }
        return typed_destination && *typed_destination == ConnectedAddress::of(address);
      };
    }
    request.connect_timeout = policy.limits.connect_timeout;
    request.total_timeout = left_of(deadline);
    request.idle_timeout = std::min(left_of(deadline), policy.limits.stall_timeout);
    try {
      http::StreamingResponse response = client.stream(request, token);
      const int status = response.status();
      if (status >= 300 && status < 400) {
        const auto location = response.header("Location");
        if (!location) throw Error::format("HTTP {} without a Location for {}", status, current);
        if (hop >= policy.limits.max_redirects) throw Error::format("too many redirects for {}", url);
        current = resolve_url(current, *location);
        continue;
      }
      if (status < 200 || status >= 300) throw Error::format("HTTP {} for {}", status, current);
      RawPage page{current, status, response.header("Content-Type").value_or(""), {}};
      while (auto chunk = response.next_chunk()) {
        if (page.body.size() + chunk->size() > policy.limits.max_bytes) throw Error("page too large");
        page.body += *chunk;
      }
      return page;
    } catch (const http::HttpError& e) {
      if (e.kind() == http::HttpErrorKind::Cancelled) throw Error("the fetch was cancelled");
      if (e.kind() == http::HttpErrorKind::Timeout) throw Error::format("timed out fetching {}", current);
      throw Error::format("could not fetch {}: {}", current, e.message());
    }
  }
}

RawPage http_get_page(const FetchEnvironment& env, const std::string& url, const FetchPolicy& policy,
                      const runtime::CancellationToken& token, const http::Headers& headers) {
  FetchPolicy effective = policy;
  effective.any_private_host = policy.any_private_host || env.allow_private_network;
  return http_get_page(env.client, url, effective, token, headers);
}

FetchedPage page_from_raw(const RawPage& raw, std::string method) {
  const std::string mime = mime_of(raw.content_type);
  FetchedPage page;
  page.url = raw.url;
  page.original_mime = mime.empty() ? "text/html" : mime;
  page.original_size = raw.body.size();
  page.method = std::move(method);
  const bool html = is_html(mime, raw.body);
  if (!html && !is_text_type(mime)) throw Error::format("unsupported content type {} at {}", mime, raw.url);
  const std::string text = decode_page_text(raw.body, raw.content_type, html);
  if (html) {
    ReadablePage readable = readable_page(text, raw.url);
    page.title = std::move(readable.title);
    page.description = std::move(readable.description);
    page.content = std::move(readable.markdown);
    page.content_type = "text/markdown";
  } else {
    page.content = text;
    page.content_type = mime;
  }
  // Text that is mostly replacement characters is not passed on as if it were the page.
  if (mostly_replacement(page.content)) {
    page.content =
        "[Most of this page's text could not be decoded: its bytes are not in the encoding it was read in (the one it "
        "declares, else UTF-8), so what follows is largely replacement characters.]\n\n" +
        page.content;
  }
  return page;
}

namespace {

// The reader service's page, or nothing when it failed and the page is fetched locally instead.
std::optional<FetchedPage> try_reader(const std::string& url, const FetchConfig& config, const FetchPolicy& policy,
                                      const FetchEnvironment& env, const runtime::CancellationToken& token) {
  try {
    return reader_fetch(url, config, policy, env, token);
  } catch (const Error& e) {
    if (token.is_cancelled()) throw;
    LD_LOG_WARN("⚠️ [web_fetch] Reader service failed for {}, fetching locally: {}", url, e.message());
    return std::nullopt;
  }
}

// Refused addresses, oversized pages and cancellation end the chain, and a stalled server stalls a
// renderer as well; other failures of the plain fetch may be a server that only answers browsers.
bool ends_the_chain(const std::string& failure, const runtime::CancellationToken& token) {
  return token.is_cancelled() || failure == "page too large" || failure.starts_with("refusing") ||
         failure.starts_with("only http") || failure.starts_with("timed out");
}

void note_error_status(FetchedPage& page, int status) {
  page.content = fmt::format(
                     "[The server answered HTTP {} for this page; what follows is what a browser showed for it, "
                     "which may be the server's error page.]\n\n",
                     status) +
                 page.content;
}

// One page fetched on this machine: plainly, or rendered by one of the renderers.
class LocalFetch {
 public:
  LocalFetch(const std::string& url, const FetchPolicy& policy, const FetchEnvironment& env,
             const runtime::CancellationToken& token)
      : url_(url), policy_(policy), env_(env), token_(token), may_visit_(visit_check(url, policy)) {}

  FetchedPage run(LocalMethod method) const {
    switch (method) {
      case LocalMethod::FetchOnly: return page_from_raw(http_get_page(env_.client, url_, policy_, token_), "fetch");
      case LocalMethod::ObscuraOnly: return obscura();
      case LocalMethod::WebViewOnly: return webview();
      case LocalMethod::ChromeOnly: return chrome();
      case LocalMethod::Auto: break;
    }
    return automatic();
  }

 private:
  // The outcome of the plain fetch when the renderers are tried after it.
  struct PlainAttempt {
    std::optional<FetchedPage> page;
    bool enough = false;  // the page stands without a render
    std::string failure;
  };

  // Which further addresses a rendered page may visit: the typed local host and port only, else
  // what a model's fetch may reach.
  static std::function<bool(const std::string&)> visit_check(const std::string& url, const FetchPolicy& policy) {
    return [policy, typed_host = url_host(url), typed_port = url_port(url)](const std::string& next) {
      const bool private_allowed = policy.any_private_host || (policy.allow_private && url_host(next) == typed_host &&
                                                               url_port(next) == typed_port);
      try {
        check_fetch_url(next, private_allowed);
        return true;
      } catch (const Error&) {
        return false;
      }
    };
  }

  std::chrono::milliseconds limit() const { return policy_.limits.total_timeout; }
  size_t cap() const { return policy_.limits.max_bytes; }

  FetchedPage obscura() const {
    const auto program = resolve_binary();
    if (!program) throw Error("the external fetcher is not installed");
    return rendered(url_,
                    obscura_render(*program, url_, policy_.allow_private || policy_.any_private_host,
                                   env_seconds("LUMADRIFT_OBSCURA_TIMEOUT_SECS", limit()), cap(), token_),
                    "obscura");
  }

  FetchedPage webview() const {
    if (!env_.webview) throw Error("no web view is available for fetching");
    const auto proxy = render_proxy(url_, policy_);
    const RenderRequest request{url_, env_seconds("LUMADRIFT_WEBVIEW_TIMEOUT_SECS", limit()), cap(), may_visit_,
                                proxy->endpoint()};
    std::string html = within_proxy_cap(*proxy, [&] { return env_.webview(request, token_); });
    if (html.size() > cap()) throw Error("page too large");
    return rendered(url_, html, "webview");
  }

  FetchedPage chrome() const {
    if (!env_.browser) throw Error("no Chrome or Chromium is installed");
    // Sub-resources too: a rendered page must not reach the user's machine or network either.
    const auto may_load = [this](const std::string& next) {
      for (std::string_view local : {"data:", "blob:", "about:"})
        if (next.rfind(local, 0) == 0) return true;
      return may_visit_(next);
    };
    const auto proxy = render_proxy(url_, policy_);
    return rendered(url_,
                    within_proxy_cap(*proxy,
                                     [&] {
                                       return chrome_render(*env_.browser, url_, limit(), cap(), token_, may_load,
                                                            proxy->endpoint());
                                     }),
                    "headless");
  }

  // The plain fetch, rendered only when its text is thin and the page runs scripts.
  FetchedPage automatic() const {
    PlainAttempt plain = try_plain();
    if (plain.enough) return *plain.page;
    return render_instead(plain);
  }

  PlainAttempt try_plain() const {
    PlainAttempt attempt;
    try {
      const RawPage raw = http_get_page(env_.client, url_, policy_, token_);
      attempt.page = page_from_raw(raw, "fetch");
      const bool scripted =
          ascii_lower(std::string_view(raw.body).substr(0, 1 << 20)).find("<script") != std::string::npos;
      attempt.enough =
          attempt.page->content.size() >= kThinPage || !scripted || attempt.page->content_type != "text/markdown";
    } catch (const Error& e) {
      if (ends_the_chain(e.message(), token_)) throw;
      attempt.failure = e.message();
    }
    return attempt;
  }

  // Each renderer in turn; the first page longer than the plain one wins, else the plain page.
  FetchedPage render_instead(const PlainAttempt& plain) const {
    // "HTTP 404 for {url}": the status a renderer's page is shown with.
    std::optional<int> error_status;
    if (plain.failure.starts_with("HTTP ")) error_status = std::atoi(plain.failure.c_str() + 5);
    for (const auto tier : {&LocalFetch::obscura, &LocalFetch::webview, &LocalFetch::chrome}) {
      try {
        FetchedPage page = (this->*tier)();
        if (error_status) note_error_status(page, *error_status);
        if (!plain.page || page.content.size() > plain.page->content.size()) return page;
      } catch (const Error& e) {
        if (token_.is_cancelled() || e.message() == "page too large") throw;
        // A page too hungry for one renderer is as much for the next: what the plain fetch read, else
        // this failure.
        if (e.message().starts_with(kRenderMemoryFailure)) {
          if (plain.page) return *plain.page;
          throw;
        }
        LD_LOG_DEBUG("[web_fetch] Renderer skipped for {}: {}", url_, e.message());
      }
    }
    if (plain.page) return *plain.page;
    throw Error(plain.failure);
  }

  const std::string& url_;
  const FetchPolicy& policy_;
  const FetchEnvironment& env_;
  const runtime::CancellationToken& token_;
  const std::function<bool(const std::string&)> may_visit_;
};

}  // namespace

FetchedPage fetch_page(const std::string& url, const FetchConfig& config, const FetchPolicy& given_policy,
                       const FetchEnvironment& env, const runtime::CancellationToken& token) {
  FetchPolicy policy = given_policy;
  policy.any_private_host = policy.any_private_host || env.allow_private_network;
  // A typed address is local-allowed only when its text names a local destination.
  policy.allow_private = policy.allow_private && names_local_destination(url);
  check_fetch_url(url, policy.allow_private || policy.any_private_host);
  if (config.mode == FetchMode::Api)
    if (auto page = try_reader(url, config, policy, env, token)) return std::move(*page);
  return LocalFetch(url, policy, env, token).run(config.local_method);
}

}  // namespace lumadrift::agent::web
