/*
 * Trades a refresh token for new tokens and provides the two values that request needs, the
 * resource identifier and the token endpoint. refresh_access_token checks the endpoint, posts the
 * form and sorts the answer into tokens, Rejected or Failed. That split matters to the caller,
 * which may clear the stored grant on Rejected but keeps it on Failed. The endpoint lookup reports
 * a timeout by throwing instead.
 */
#include "app/src/mcp/oauth_refresh.h"

#include <fmt/format.h>

#include "agent-core/src/permission/url.h"
#include "app/src/mcp/oauth.h"
#include "platform/base/ascii.h"
#include "platform/base/encoding.h"
#include "platform/base/json.h"
#include "platform/base/percent_encoding.h"
#include "platform/base/utf8.h"
#include "platform/http/url.h"
#include "platform/mcp/http_transport.h"
#include "platform/runtime/runtime.h"

namespace lumadrift::app::mcp_oauth {

using nlohmann::json;

namespace {

// Accepts non-negative integers and digit strings with an optional plus sign: 3600 and "+3600"
// both give 3600, while -1, 3.5 and "1h" give nullopt, leaving the lifetime unknown.
std::optional<uint64_t> parse_expires_in(const json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  if (value.is_string()) {
    std::string s = value.get<std::string>();
    if (!s.empty() && s[0] == '+') s.erase(0, 1);
    // The digit check comes first because stoull would accept a minus sign or stop at trailing
    // text. Twenty digits is the length of the largest 64-bit value; a larger twenty-digit number
    // makes stoull throw, which is caught below.
    if (s.empty() || s.size() > 20 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    try {
      return std::stoull(s);
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string normalize_resource_uri(const std::string& endpoint) {
  const auto url = http::parse_url(endpoint);
  if (!url || !url->host) throw Error("Invalid endpoint URL");
  return ascii_lower(url->origin() + std::string(trim_end(url->path, "/")));
}

std::string fetch_token_endpoint(const http::Client& client, const std::string& authorization_server_url) {
  runtime::CancellationToken stop;
  // Everything is captured by value because the task can outlive this call once it is detached on
  // timeout.
  auto task = runtime::spawn([client, authorization_server_url, stop] {
    return fetch_authorization_server(client, authorization_server_url, stop);
  });
  auto doc = task.join_for(kOAuthLimit);
  if (!doc) {
    stop.cancel();
    task.detach();
    throw Error("Timed out fetching Authorization Server Metadata");
  }
  return doc->token_endpoint;
}

RefreshAccessTokenResult refresh_access_token(const http::Client& client, const std::string& token_endpoint,
                                              const std::string& client_id, const std::string& refresh_token,
                                              const std::optional<std::string>& resource,
                                              const std::optional<std::string>& client_secret, bool secret_in_body) {
  if (!is_secure_endpoint(token_endpoint))
    return Failed{fmt::format("Insecure OAuth endpoint (https required): {}", token_endpoint)};
  std::string body = "grant_type=refresh_token&refresh_token=" + form_urlencode(refresh_token);
  http::Request request;
  request.method = "POST";
  request.url = token_endpoint;
  request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  // Runs after the headers are assigned, which would otherwise overwrite an added Authorization
  // header, and before the body is moved, since it may append to the form.
  authenticate_client(body, request.headers, client_id, client_secret, secret_in_body);
  if (resource) body += "&resource=" + form_urlencode(*resource);
  request.body = std::move(body);
  request.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kOAuthLimit);
  request.max_body_bytes = size_t{1} << 20;
  http::Response response;
  try {
    response = client.send(request);
  } catch (const std::exception& e) {
    return Failed{e.what()};
  }
  // Parsed before the status is looked at, since error answers carry JSON too; a body that does
  // not parse is fatal just for a 2xx.
  auto doc = try_parse_json(response.body, DuplicateKeys::KeepLast);
  if (response.status >= 200 && response.status < 300) {
    if (!doc) return Failed{"token response is not JSON"};
    if (!doc->is_object() || !doc->contains("access_token") || !(*doc)["access_token"].is_string() ||
        (*doc)["access_token"].get<std::string>().empty()) {
      return Failed{"token response has no access_token"};
    }
    OAuthTokens tokens;
    tokens.access_token = (*doc)["access_token"].get<std::string>();
    // Left unset when absent or empty, which tells store_refreshed to keep the old refresh token.
    if (doc->contains("refresh_token") && (*doc)["refresh_token"].is_string() &&
        !(*doc)["refresh_token"].get<std::string>().empty()) {
      tokens.refresh_token = (*doc)["refresh_token"].get<std::string>();
    }
    if (doc->contains("expires_in")) tokens.expires_in = parse_expires_in((*doc)["expires_in"]);
    return tokens;
  }
  const std::string status = mcp::status_text(response.status);
  if (doc && doc->is_object()) {
    if (doc->contains("error") && (*doc)["error"].is_string()) {
      const std::string code = (*doc)["error"].get<std::string>();
      // These codes say the grant or the client itself is refused, so repeating the request would
      // not help. Any other code becomes Failed.
      if (code == "invalid_grant" || code == "invalid_client" || code == "unauthorized_client") {
        Rejected rejected{code, std::nullopt};
        if (doc->contains("error_description") && (*doc)["error_description"].is_string()) {
          rejected.description = (*doc)["error_description"].get<std::string>();
        }
        return rejected;
      }
      return Failed{fmt::format("{}: {}", status, code)};
    }
    if (doc->contains("error_description") && (*doc)["error_description"].is_string()) {
      return Failed{fmt::format("{}: {}", status, (*doc)["error_description"].get<std::string>())};
    }
  }
  // With no usable JSON error, the message quotes the body: "  Bad gateway\n" gives b = 2 and e =
  // 12, hence 11 characters. A blank body gives an empty text, and the limit of 300 keeps a long
  // error page out of the message.
  std::string trimmed = response.body;
  auto b = trimmed.find_first_not_of(" \t\r\n");
  auto e = trimmed.find_last_not_of(" \t\r\n");
  trimmed = b == std::string::npos ? "" : trimmed.substr(b, e - b + 1);
  return Failed{fmt::format("{}: {}", status, std::string(utf8_prefix(trimmed, 300)))};
}

}  // namespace lumadrift::app::mcp_oauth
