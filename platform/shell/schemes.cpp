// The custom URI schemes of the web context: the program's page, local assets, and the schemes the
// program registers (the fetch bridge). Every handler answers exactly once, failures included.

#include <nlohmann/json.hpp>

#include "platform/runtime/runtime.h"
#include "platform/shell/app_core.h"
#include "platform/shell/base/gobject_ptr.h"
#include "platform/shell/base/guard.h"
#include "platform/shell/base/main_thread.h"
#include "platform/shell/schemes/asset_scheme.h"
#include "platform/shell/schemes/file_stream.h"
#include "platform/shell/schemes/page_scheme.h"

namespace lumadrift::shell {
namespace {

std::string read_body(WebKitURISchemeRequest* request, size_t limit, bool& truncated) {
  std::string body;
  truncated = false;
  auto stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  char buffer[65536];
  while (true) {
    gssize n = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    if (body.size() + static_cast<size_t>(n) > limit) {
      truncated = true;
      body.append(buffer, std::min(static_cast<size_t>(n), limit + 1 - std::min(body.size(), limit + 1)));
      break;
    }
    body.append(buffer, static_cast<size_t>(n));
  }
  return body;
}

void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
  gint64 length = 0;
  auto stream = GObjectPtr<GInputStream>::adopt(response_body_stream(response, length));
  auto r = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(r.get(), static_cast<guint>(response.status), nullptr);
  if (!response.content_type.empty())
    webkit_uri_scheme_response_set_content_type(r.get(), response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(r.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, r.get());
}

SchemeResponse plain(int status, const char* text) { return SchemeResponse{status, "text/plain", {}, text, {}}; }

// Answers `request` with what `make` returns; a failure becomes a 500 answer, or a failed request
// when even that cannot be built, so the page never waits for an answer that will not come.
template <typename F>
void answer(WebKitURISchemeRequest* request, std::string_view scheme, F&& make) {
  bool ok = guarded(scheme, [&] { finish(request, make()); });
  if (!ok && !guarded(scheme, [&] { finish(request, plain(500, "internal error")); })) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "internal error");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

SchemeRequest to_scheme_request(WebKitURISchemeRequest* request, size_t body_limit) {
  SchemeRequest r;
  r.uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  r.method = method ? method : "GET";
  if (body_limit > 0) r.body = read_body(request, body_limit, r.body_truncated);
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* range = soup_message_headers_get_one(h, "Range")) r.range = range;
  r.web_view = webkit_uri_scheme_request_get_web_view(request);
  return r;
}

// Answers `request` with what `make(core)` returns on a blocking worker; only handing the answer to
// WebKit happens on the main thread. Throws when no worker could take it.
template <typename F>
void answer_from_worker(AppCore& core, WebKitURISchemeRequest* request, const char* scheme, F make) {
  runtime::spawn_blocking([core = core.shared_from_this(), request = GObjectPtr<WebKitURISchemeRequest>::share(request),
                           scheme, make = std::move(make)]() mutable {
    auto response = std::make_shared<SchemeResponse>(guarded(
        scheme, [&] { return make(*core); }, plain(500, "internal error")));
    // The request's reference moves to the main thread: WebKit objects are released there only.
    post_to_main([request = std::move(request), scheme, response] {
      answer(request.get(), scheme, [&] { return std::move(*response); });
    });
  });
}

void on_page_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto& core = *static_cast<AppCore*>(data);
  const char* scheme = "the page scheme";
  if (!core.context.assets) return answer(request, scheme, [] { return plain(500, "asset not found: /index.html"); });
  // Only the main view shows the program's page; hidden fetch views get nothing of it.
  if (webkit_uri_scheme_request_get_web_view(request) != core.main_view)
    return answer(request, scheme, [] { return plain(403, "forbidden"); });
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  // The main script and style sheet were expanded while the web process started: answered here, at
  // once.
  if (auto expanded = core.page_files_ahead.take(page_request_key(uri)))
    return answer(request, scheme, [&] {
      return serve_page_request(*core.context.assets, core.context.config, uri, std::move(expanded));
    });
  // Expanding a file takes milliseconds for the main script: a worker does it, so the main thread
  // stays free to answer the page's other requests meanwhile.
  bool handed_off = guarded(scheme, [&] {
    answer_from_worker(core, request, scheme, [uri = std::move(uri)](AppCore& c) {
      return serve_page_request(*c.context.assets, c.context.config, uri);
    });
  });
  if (!handed_off) answer(request, scheme, [] { return plain(500, "internal error"); });
}

void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto& core = *static_cast<AppCore*>(data);
  const char* scheme = "the asset scheme";
  if (webkit_uri_scheme_request_get_web_view(request) != core.main_view)
    return answer(request, scheme, [] { return plain(403, "forbidden"); });
  // Checking the path and opening the file may wait on the disk: a worker does it, and the main
  // thread only hands WebKit the resulting stream.
  bool handed_off = guarded(scheme, [&] {
    answer_from_worker(core, request, scheme, [r = to_scheme_request(request, 0)](AppCore& c) {
      return serve_local_asset(c.asset_scope, r.uri, r.range);
    });
  });
  if (!handed_off) answer(request, scheme, [] { return plain(500, "internal error"); });
}

void on_custom_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* scheme = static_cast<AppCore::Scheme*>(data);
  answer(request, "a custom scheme", [&] { return scheme->handler(to_scheme_request(request, scheme->body_limit)); });
}

}  // namespace

void register_schemes(AppCore& core) {
  if (core.context.assets) core.page_files_ahead.start(*core.context.assets);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(core.web_context);
  std::vector<std::string> names = {std::string(kPageScheme), std::string(kAssetScheme)};
  for (const auto& [name, _] : core.schemes) names.push_back(name);
  for (const auto& name : names) {
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  webkit_web_context_register_uri_scheme(core.web_context, std::string(kPageScheme).c_str(), on_page_scheme, &core,
                                         nullptr);
  webkit_web_context_register_uri_scheme(core.web_context, std::string(kAssetScheme).c_str(), on_asset_scheme, &core,
                                         nullptr);
  for (auto& [name, scheme] : core.schemes)
    webkit_web_context_register_uri_scheme(core.web_context, name.c_str(), on_custom_scheme, &scheme, nullptr);
}

void register_scheme_on(AppCore& core, WebKitWebContext* context, const std::string& name) {
  const auto it = core.schemes.find(name);
  if (it == core.schemes.end()) return;
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  webkit_web_context_register_uri_scheme(context, name.c_str(), on_custom_scheme, &it->second, nullptr);
}

}  // namespace lumadrift::shell
