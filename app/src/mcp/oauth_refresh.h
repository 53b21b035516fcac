#pragma once
// The OAuth refresh-token grant of an HTTP MCP server: finding the token endpoint from the
// authorisation server's metadata, and the token request itself.

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/http/client.h"

namespace lumadrift::app::mcp_oauth {

struct OAuthTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<uint64_t> expires_in;
};

// The token endpoint refused the refresh token (invalid_grant, invalid_client, unauthorized_client).
struct Rejected {
  std::string code;
  std::optional<std::string> description;
};
// Anything else went wrong; the message never holds a token.
struct Failed {
  std::string message;
};
using RefreshAccessTokenResult = std::variant<OAuthTokens, Rejected, Failed>;

inline constexpr std::chrono::seconds kOAuthLimit{10};

// "{scheme}://{host}[:{port}]{path without trailing /}", lower-cased, the scheme's default port
// dropped; throws Error "Invalid endpoint URL".
std::string normalize_resource_uri(const std::string& endpoint);
// The checked metadata's "token_endpoint" within 10 s ("Timed out fetching Authorization Server
// Metadata"). Throws Error.
std::string fetch_token_endpoint(const http::Client& client, const std::string& authorization_server_url);
// A confidential client (one given a secret at registration) authenticates with the Basic scheme;
// a public one sends its client_id. A token endpoint that is not https (nor loopback) gets nothing.
RefreshAccessTokenResult refresh_access_token(const http::Client& client, const std::string& token_endpoint,
                                              const std::string& client_id, const std::string& refresh_token,
                                              const std::optional<std::string>& resource,
                                              const std::optional<std::string>& client_secret = std::nullopt,
                                              bool secret_in_body = false);

}  // namespace lumadrift::app::mcp_oauth
