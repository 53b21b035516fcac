#pragma once
// OAuth 2.1 sign-in of HTTP MCP servers: discovery of the authorisation server (protected-resource
// metadata, then the server's own metadata), dynamic client registration, the authorisation URL
// with PKCE, the one-shot loopback listener that receives the browser's redirect, and the code
// exchange. Everything here is stateless but the listener; the pending sign-ins live in AppState.
//
// What is trusted: an authorisation server must name itself (issuer) by the URL it was found
// under, must offer PKCE with S256, and its authorisation, token and registration endpoints must
// be https (plain http only on the loopback address) before anything is opened or posted there. A
// protected resource that names itself must name the endpoint it protects.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/src/mcp/oauth_refresh.h"
#include "platform/http/client.h"
#include "platform/http/headers.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::app::mcp_oauth {

// The time limit of each discovery, registration and code-exchange request.
inline constexpr std::chrono::seconds kOAuthRequestLimit{30};
// How long a completion waits for the browser's redirect.
inline constexpr std::chrono::seconds kCallbackWait{300};
// The client id used when the authorisation server offers no registration.
inline constexpr std::string_view kDefaultClientId = "lumadrift-desktop";

struct WwwAuthenticateParams {
  std::optional<std::string> resource_metadata;
  // The scopes the resource asks for, space-separated.
  std::optional<std::string> scope;
  // Why the request was refused ("invalid_token", "insufficient_scope", ...).
  std::optional<std::string> error;
};

struct AuthorizationServerMetadata {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> registration_endpoint;
  std::optional<std::vector<std::string>> scopes_supported;
  std::optional<std::vector<std::string>> code_challenge_methods_supported;
  std::optional<std::vector<std::string>> token_endpoint_auth_methods_supported;
  // The server takes the URL of a client's published metadata document as its client id.
  bool client_id_metadata_document_supported = false;
};

struct OAuthDiscoveryResult {
  std::string resource_metadata_url;
  std::string authorization_server;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> registration_endpoint;
  std::vector<std::string> scopes;
  std::string resource;
  std::optional<std::vector<std::string>> token_endpoint_auth_methods;
  bool client_id_metadata_document_supported = false;
};

struct OAuthAuthState {
  std::string auth_url;
  std::string redirect_uri;
  std::string pkce_verifier;
  std::string csrf_state;
};

struct ClientRegistration {
  std::string client_id;
  std::optional<std::string> client_secret;
  // The server asked for the secret in the token requests' form ("client_secret_post") rather than
  // by HTTP Basic.
  bool secret_in_body = false;
};

// Authenticates a token request as the client: a public client names itself in the form; a
// confidential one sends its secret by HTTP Basic, or in the form when `secret_in_body`.
void authenticate_client(std::string& body, http::Headers& headers, const std::string& client_id,
                         const std::optional<std::string>& client_secret, bool secret_in_body);

// The words of a space-separated scope value.
std::vector<std::string> split_scopes(std::string_view scope);

// The Bearer challenge's "resource_metadata" (quoted strings may hold commas and escaped quotes).
// Throws Error "Missing WWW-Authenticate header".
WwwAuthenticateParams parse_www_authenticate(const http::Headers& headers);

// "https://…", or "http://…" on a loopback host.
bool is_secure_endpoint(std::string_view url);
// Throws Error "Insecure OAuth endpoint (https required): {url}" unless is_secure_endpoint.
void require_secure_endpoint(std::string_view url);
// Scheme, host and a non-default port ("https://host", "http://127.0.0.1:8080"); nullopt for no URL.
std::optional<std::string> url_origin(std::string_view url);

// The authorisation server's metadata, checked as the header says (issuer, S256, https endpoints).
// Throws Error "Could not fetch Authorization Server Metadata from {url}" or the check's message.
AuthorizationServerMetadata fetch_authorization_server(const http::Client& client,
                                                       const std::string& authorization_server,
                                                       const runtime::CancellationToken& token = {});

// A failed OAuth request under `outer`, which says why when it can: the server did not answer in
// time, or the address it leads to was refused (this machine's own network, for a remote server).
Error request_failure(const std::exception& e, std::string outer);

// Discovery from the MCP endpoint. `endpoint_headers` (the server's custom headers) go with the
// requests whose origin is the endpoint's own, never to another host. Throws Error.
OAuthDiscoveryResult discover(const http::Client& client, const std::string& endpoint,
                              const http::Headers& endpoint_headers = {}, const runtime::CancellationToken& token = {});

// Who the client is at the authorisation server, in this order: the client the user registered
// there beforehand (its id and optional secret from the server's configuration); the URL of the
// client's published metadata document, when the server takes such ids and the configuration
// names an https one; a dynamic registration when the server offers it; else kDefaultClientId.
// A pre-registered secret goes by HTTP Basic unless the server takes only client_secret_post.
// Throws Error (registration failures).
ClientRegistration choose_client(const http::Client& client, const OAuthDiscoveryResult& discovery,
                                 const std::string& redirect_uri, const std::optional<std::string>& client_id,
                                 const std::optional<std::string>& client_secret,
                                 const std::optional<std::string>& client_metadata_url);

// The scopes to ask for: `discovered`, then what a refusal for want of scope asked for, then (only
// with such a refusal) the scopes granted before, so that widening never loses one. No repeats.
std::vector<std::string> widened_scopes(const std::vector<std::string>& discovered,
                                        const std::vector<std::string>& challenged,
                                        const std::optional<std::vector<std::string>>& granted);

// RFC 7591 registration of a public client for `redirect_uri`. Throws Error.
ClientRegistration register_client(const http::Client& client, const std::string& registration_endpoint,
                                   const std::string& redirect_uri);

// The authorisation URL with a fresh PKCE verifier (S256) and state. Throws Error.
OAuthAuthState start_authorization(const OAuthDiscoveryResult& discovery, const std::string& redirect_uri,
                                   const std::string& client_id);

// The first "name=value" of the query, percent-decoded (kept undecoded when that is not UTF-8).
std::optional<std::string> parse_query_param(std::string_view query, std::string_view name);

// The code and state of the redirect request's first line.
std::pair<std::string, std::string> callback_params(std::string_view request);
// The page the browser sees after the redirect (a complete HTTP/1.1 response).
std::string_view callback_response();

// The one-shot loopback listener on 127.0.0.1 and a port the system chooses. It answers the first
// request with the fixed page and keeps its (code, state); later connections are refused. Closing
// (or destroying) it ends the listener at once.
class CallbackServer {
 public:
  // Throws Error "Failed to bind callback server" / "No local addr".
  CallbackServer();
  ~CallbackServer();
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  int port() const { return port_; }
  std::string redirect_uri() const;
  // The delivered pair; nullopt when the wait ran out ("timed_out" set) or the listener ended
  // without delivering (closed, failed read or write).
  std::optional<std::pair<std::string, std::string>> wait(std::chrono::milliseconds limit, bool* timed_out = nullptr);
  void close();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  int port_ = 0;
};

// RFC 6749 §4.1.3 with PKCE and the resource indicator. A confidential client authenticates with
// the Basic scheme. Throws Error ("Token exchange failed" and the URL checks).
OAuthTokens exchange_code(const std::string& pkce_verifier, const OAuthDiscoveryResult& discovery,
                          const std::string& redirect_uri, const std::string& client_id,
                          const std::optional<std::string>& client_secret, const std::string& code,
                          bool secret_in_body = false);

// The grant record kept encrypted in the row's auth_token: {"access_token", "client_secret"?,
// "refresh_token"} compact, members in name order.
std::string grant_record(const std::string& access_token, const std::optional<std::string>& refresh_token,
                         const std::optional<std::string>& client_secret, bool secret_in_body = false);

}  // namespace lumadrift::app::mcp_oauth

namespace lumadrift::app {

// One sign-in begun by `start_mcp_oauth` and not finished yet, kept per server id in the state's
// pending map until `complete_mcp_oauth` takes it. Dropping it ends its loopback listener.
struct PendingOAuthState {
  std::shared_ptr<mcp_oauth::CallbackServer> callback;
  mcp_oauth::OAuthAuthState auth_state;
  mcp_oauth::OAuthDiscoveryResult discovery;
  std::string client_id;
  std::optional<std::string> client_secret;
  bool secret_in_body = false;
};

}  // namespace lumadrift::app
