/*
 * Runs the client side of an OAuth authorization code grant for an MCP server, from finding the
 * authorization server to holding tokens. discover() probes the endpoint, follows the resource
 * metadata to the authorization server and fills an OAuthDiscoveryResult that the later steps
 * read. choose_client() then settles the client identity, start_authorization() builds the browser
 * URL with fresh PKCE and state values, and CallbackServer receives the redirect on a loopback
 * port. exchange_code() needs the verifier and redirect URI of that same authorization, so the
 * OAuthAuthState has to be kept until the code arrives. Failures are thrown as Error; the callback
 * thread instead hands its result to wait() through a mutex-guarded shared block.
 */
#include "app/src/mcp/oauth.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/web_fetch/url_guard.h"
#include "platform/base/ascii.h"
#include "platform/base/encoding.h"
#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/base/percent_encoding.h"
#include "platform/base/utf8.h"
#include "platform/http/url.h"
#include "platform/mcp/http_transport.h"

namespace lumadrift::app::mcp_oauth {

using nlohmann::json;

// Gives an Error with `outer` as its added context, so the low-level cause stays underneath.
// `outer` is extended first for the two failures a user can act on, a timeout and a refused
// address.
Error request_failure(const std::exception& e, std::string outer) {
  // The message a user sees is the outer one: a server that never answered, or an address the
  // request was not let to reach, says so there.
  if (const auto* failed = dynamic_cast<const http::HttpError*>(&e)) {
    // The refused address has no kind of its own: it arrives as Connect and is told apart by the
    // wording of the message. Changing that wording in the HTTP layer would silently drop the hint
    // here.
    if (failed->kind() == http::HttpErrorKind::Timeout) {
      outer += ": the server did not answer in time";
    } else if (failed->kind() == http::HttpErrorKind::Connect &&
               std::string_view(failed->what()).find("is not an address this request may reach") !=
                   std::string_view::npos) {
      outer += ": the address was refused, since it lies in this machine's own network";
    }
  }
  // An exception that is already an Error is copied before the context is added, so whatever else
  // it carries is kept; others contribute only their what() text.
  if (const auto* err = dynamic_cast<const Error*>(&e)) return Error(*err).context(std::move(outer));
  return Error(e.what()).context(std::move(outer));
}

namespace {

constexpr auto kRequestLimit = std::chrono::duration_cast<std::chrono::milliseconds>(kOAuthRequestLimit);
// An abandoned listener (the flow was never completed) gives its port back after this long.
constexpr std::chrono::minutes kListenerLife{30};

Error wrap(const std::exception& e, std::string outer) { return request_failure(e, std::move(outer)); }

// A URL with a host, the host lower-cased as origins are compared.
std::optional<http::Url> parse_url(std::string_view text) {
  auto url = http::parse_url(text);
  if (!url || !url->host) return std::nullopt;
  url->host = ascii_lower(*url->host);
  return url;
}

std::string origin_of(const http::Url& url) { return url.origin(); }

// Base64 in the URL-safe alphabet without padding, the form PKCE asks for. 32 bytes encode to 44
// characters ending in one '=', which leaves 43; 16 bytes encode to 24 ending in two, which leaves
// 22.
std::string base64url(const uint8_t* bytes, size_t size) {
  std::string text = base64_encode(std::span<const uint8_t>(bytes, size));
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (auto& c : text) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return text;
}

std::string random_token(size_t bytes) {
  std::vector<uint8_t> buffer(bytes);
  // RAND_bytes reports success only as 1. Any other result must stop the flow, since the buffer
  // would still hold its initial zeros and give a predictable verifier or state.
  if (RAND_bytes(buffer.data(), static_cast<int>(bytes)) != 1) throw Error("secure random source failed");
  return base64url(buffer.data(), buffer.size());
}

// The connections a discovery request of a remote server may open: none into this machine's network,
// but for the first on the endpoint's own origin (the host the user configured, which may be an
// intranet name). A server configured at a local address may use local ones.
std::function<bool(const sockaddr&)> discovery_addresses(bool remote_endpoint, bool own_origin) {
  if (!remote_endpoint) return nullptr;
  // The flag sits behind a shared_ptr because std::function may be copied, and the copies have to
  // share one allowance. Because || stops early, a public address does not use the flag up; the
  // first private one does, and exchange(false) makes the next private one fail.
  return [first = std::make_shared<std::atomic<bool>>(own_origin)](const sockaddr& address) {
    return !agent::web::is_private_socket_address(address) || first->exchange(false);
  };
}

// A GET that carries the endpoint's custom headers only when it stays on the endpoint's origin.
http::Response get_with(const http::Client& client, const std::string& url, const http::Headers& headers,
                        const std::optional<std::string>& headers_origin, const runtime::CancellationToken& token,
                        bool remote_endpoint = false) {
  http::Request request;
  request.url = url;
  // Both uses of the comparison need headers_origin to be set. A URL that does not parse has no
  // origin and so never equals it, which means it gets neither the headers nor the allowance for a
  // private address.
  request.allow_address = discovery_addresses(remote_endpoint, headers_origin && url_origin(url) == headers_origin);
  request.total_timeout = kRequestLimit;
  request.max_body_bytes = size_t{4} << 20;
  if (headers_origin && url_origin(url) == headers_origin) request.headers = headers;
  return client.send(request, token);
}

// Reads an optional array of strings. A missing key gives nullopt, and a wrong type throws instead
// of being skipped. An explicit null is either absent or an error, as the caller chooses:
// authorization server metadata tolerates it, resource metadata does not.
std::optional<std::vector<std::string>> string_list(const json& doc, const char* key, bool null_is_absent) {
  if (!doc.contains(key)) return std::nullopt;
  const json& value = doc[key];
  if (value.is_null() && null_is_absent) return std::nullopt;
  if (!value.is_array()) throw Error(fmt::format("invalid type for `{}`", key));
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) throw Error(fmt::format("invalid type in `{}`", key));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Returns nullopt for whatever is not usable metadata, be it bad JSON, a missing required endpoint
// or a field of the wrong type, so that fetch_metadata can go on to its next location instead of
// failing.
std::optional<AuthorizationServerMetadata> read_as_metadata(const std::string& body) {
  // JSON text must be valid UTF-8 to parse, so stray bytes are replaced first; one bad byte in a
  // description then does not lose the whole document.
  auto doc = try_parse_json(utf8_or_replacement(body));
  if (!doc || !doc->is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!doc->contains(key) || (*doc)[key].is_null()) return std::nullopt;
    if (!(*doc)[key].is_string()) throw Error("invalid type");
    return (*doc)[key].get<std::string>();
  };
  try {
    // These three are required. Null counts as missing here, because text() treats both alike.
    auto issuer = text("issuer"), authorization = text("authorization_endpoint"), token = text("token_endpoint");
    if (!issuer || !authorization || !token) return std::nullopt;
    AuthorizationServerMetadata meta{*issuer,
                                     *authorization,
                                     *token,
                                     text("registration_endpoint"),
                                     string_list(*doc, "scopes_supported", true),
                                     string_list(*doc, "code_challenge_methods_supported", true),
                                     string_list(*doc, "token_endpoint_auth_methods_supported", true)};
    if (doc->contains("client_id_metadata_document_supported"))
      meta.client_id_metadata_document_supported = (*doc)["client_id_metadata_document_supported"] == true;
    return meta;
  } catch (const Error&) {
    // Thrown by text() or string_list() above. One mistyped optional field therefore rejects the
    // whole document, not just that field.
    return std::nullopt;
  }
}

AuthorizationServerMetadata fetch_metadata(const http::Client& client, const std::string& authorization_server,
                                           const http::Headers& headers,
                                           const std::optional<std::string>& headers_origin,
                                           const runtime::CancellationToken& token, bool remote_endpoint = false) {
  // The trailing slash is dropped so that joining a well-known name does not double it, and so
  // that the issuer comparison below ignores it.
  const std::string base(trim_end(authorization_server, "/"));
  // An issuer with a path has its metadata at the well-known name inserted before the path (RFC 8414),
  // or, for OpenID Connect, also after it; an issuer without a path at the origin's well-known names.
  std::vector<std::string> locations;
  const auto parts = parse_url(base);
  const std::string path = parts ? std::string(trim_end(parts->path, "/")) : std::string();
  if (parts && !path.empty()) {
    const std::string origin = origin_of(*parts);
    locations = {origin + "/.well-known/oauth-authorization-server" + path,
                 origin + "/.well-known/openid-configuration" + path, base + "/.well-known/openid-configuration"};
  } else {
    locations = {base + "/.well-known/oauth-authorization-server", base + "/.well-known/openid-configuration"};
  }
  std::optional<AuthorizationServerMetadata> found;
  // The first document that reads as metadata ends the search. The checks after the loop apply to
  // that one alone: if it names another issuer or lacks S256, the later locations are not tried.
  for (const auto& location : locations) {
    try {
      auto response = get_with(client, location, headers, headers_origin, token, remote_endpoint);
      if (response.status < 200 || response.status >= 300) continue;
      found = read_as_metadata(response.body);
      if (found) break;
    } catch (const http::HttpError&) {
      // A failed request only moves on to the next location, but after a cancellation each further
      // request would be pointless, so the loop stops and the error below is thrown.
      if (token.is_cancelled()) break;
    }
  }
  if (!found) throw Error(fmt::format("Could not fetch Authorization Server Metadata from {}", authorization_server));
  // RFC 8414 §3.3: a document naming another issuer may be a substitute; PKCE must be S256.
  if (trim_end(found->issuer, "/") != base) {
    throw Error(fmt::format("Authorization server metadata names issuer {} instead of {}", found->issuer,
                            authorization_server));
  }
  const auto& methods = found->code_challenge_methods_supported;
  // A server that leaves the list out is refused just like one that lists other methods, since
  // start_authorization sends S256 and nothing else.
  if (!methods || std::find(methods->begin(), methods->end(), "S256") == methods->end()) {
    throw Error("Authorization server does not support PKCE with S256");
  }
  // Checked here, before the values reach an OAuthDiscoveryResult: the browser is sent to the
  // first, and codes and client secrets go to the second.
  require_secure_endpoint(found->authorization_endpoint);
  require_secure_endpoint(found->token_endpoint);
  if (found->registration_endpoint) require_secure_endpoint(*found->registration_endpoint);
  return *found;
}

// Each half is form-encoded before joining, as RFC 6749 requires for Basic. That keeps the
// separator unambiguous: id "a:b" with secret "c" becomes "a%3Ab:c" before the base64 step, so the
// one bare colon is the separator.
std::string basic_credentials(const std::string& client_id, const std::string& client_secret) {
  return "Basic " + base64_encode(form_urlencode(client_id) + ":" + form_urlencode(client_secret));
}

}  // namespace

// Splits at spaces and drops empty parts, so "read  write " gives {"read", "write"}. When no
// further space is found, min() turns npos into the end of the text, and at = end + 1 then ends
// the loop.
std::vector<std::string> split_scopes(std::string_view scope) {
  std::vector<std::string> out;
  for (size_t at = 0; at < scope.size();) {
    const size_t end = std::min(scope.find(' ', at), scope.size());
    if (end > at) out.emplace_back(scope.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Reads the Bearer parameters of a challenge and passes over those of other schemes. It throws
// when the header is missing, so callers for whom the header is optional must catch; a header
// without Bearer gives an empty result instead.
WwwAuthenticateParams parse_www_authenticate(const http::Headers& headers) {
  auto value = http::find_header(headers, "WWW-Authenticate");
  if (!value) throw Error("Missing WWW-Authenticate header");
  for (unsigned char c : *value) {
    // Only tab and printable ASCII are accepted. A value with other bytes is treated exactly as if
    // the header were not there.
    if (c != '\t' && (c < 32 || c > 126)) throw Error("Missing WWW-Authenticate header");
  }
  // Pieces split at commas outside quoted strings (a quoted value may hold commas and \" escapes).
  std::vector<std::string> pieces(1);
  bool quoted = false, escaped = false;
  for (char c : *value) {
    if (quoted) {
      // Quotes and backslashes are kept in the piece; they are needed below to recognise and
      // unescape a quoted value.
      pieces.back().push_back(c);
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == ',') {
      pieces.emplace_back();
      continue;
    }
    if (c == '"') quoted = true;
    pieces.back().push_back(c);
  }
  WwwAuthenticateParams params;
  std::string scheme;
  for (const auto& raw : pieces) {
    std::string piece(trim(raw));
    // A piece that begins with a token and a space opens a new challenge of that scheme.
    const auto space = piece.find_first_of(" \t");
    const auto eq = piece.find('=');
    if (space != std::string::npos && (eq == std::string::npos || space < eq)) {
      scheme = ascii_lower(piece.substr(0, space));
      piece = std::string(trim(std::string_view(piece).substr(space)));
    } else if (eq == std::string::npos) {
      scheme = ascii_lower(piece);
      continue;
    }
    if (scheme != "bearer" || piece.empty()) continue;
    const auto at = piece.find('=');
    if (at == std::string::npos) continue;
    const std::string name(trim(std::string_view(piece).substr(0, at)));
    std::string raw_value(trim(std::string_view(piece).substr(at + 1)));
    std::string param;
    if (raw_value.size() >= 2 && raw_value.front() == '"' && raw_value.back() == '"') {
      for (size_t i = 1; i + 1 < raw_value.size(); ++i) {
        // A backslash is dropped and the next character taken as it is, so "a\"b" in quotes gives
        // a"b. The bound keeps the step from running onto the closing quote.
        if (raw_value[i] == '\\' && i + 2 < raw_value.size()) ++i;
        param.push_back(raw_value[i]);
      }
    } else {
      param = raw_value;
    }
    // A repeated parameter overwrites the earlier one, so the last value wins, also across several
    // Bearer challenges.
    if (name == "resource_metadata") params.resource_metadata = param;
    if (name == "scope") params.scope = param;
    if (name == "error") params.error = param;
  }
  return params;
}

std::optional<std::string> url_origin(std::string_view url) {
  auto parts = parse_url(url);
  if (!parts) return std::nullopt;
  return origin_of(*parts);
}

// Requires https, except that plain http is accepted for a loopback host, where the traffic does
// not leave the machine. A URL without a host, or one that does not parse, is not secure.
bool is_secure_endpoint(std::string_view url) {
  auto parts = parse_url(url);
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" && mcp::is_loopback_host(*parts->host);
}

void require_secure_endpoint(std::string_view url) {
  if (!is_secure_endpoint(url)) throw Error(fmt::format("Insecure OAuth endpoint (https required): {}", url));
}

AuthorizationServerMetadata fetch_authorization_server(const http::Client& client,
                                                       const std::string& authorization_server,
                                                       const runtime::CancellationToken& token) {
  // With no headers origin given, get_with attaches no custom headers to these requests.
  return fetch_metadata(client, authorization_server, {}, std::nullopt, token);
}

namespace {

// The discovery's requests, each bounded and with the endpoint's headers on its own origin only.
struct DiscoveryRequests {
  // These are references, so the object must not outlive the arguments and locals of discover()
  // that it is built from.
  const http::Client& client;
  const std::string& endpoint;
  const http::Headers& headers;
  const std::string& origin;
  const runtime::CancellationToken& token;
  bool remote;

  http::Response get(const std::string& url) const { return get_with(client, url, headers, origin, token, remote); }

  // The protocol's initialize, as a client starting a session would send it.
  http::Request initialize() const {
    http::Request request;
    request.method = "POST";
    request.url = endpoint;
    // The custom headers go along without an origin check, because this request goes to the
    // configured endpoint itself.
    request.headers = headers;
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("Accept", "application/json, text/event-stream");
    request.body = json{{"jsonrpc", "2.0"},
                        {"id", 0},
                        {"method", "initialize"},
                        {"params",
                         {{"protocolVersion", "2025-11-25"},
                          {"capabilities", json::object()},
                          {"clientInfo", {{"name", "lumadrift"}, {"version", "0.12.0"}}}}}}
                       .dump();
    request.total_timeout = kRequestLimit;
    request.max_body_bytes = size_t{4} << 20;
    // Passing true gives the one private address allowance, as the target is by definition on the
    // endpoint's own origin.
    request.allow_address = discovery_addresses(remote, true);
    return request;
  }
};

// The endpoint's answer to a GET, or its challenge to the protocol's own POST, which many servers
// challenge alone.
http::Response probe_endpoint(const DiscoveryRequests& ask) {
  http::Response probe;
  try {
    probe = ask.get(ask.endpoint);
  } catch (const std::exception& e) {
    throw wrap(e, "Failed to probe MCP endpoint");
  }
  // A challenge to the GET is final, even one without resource_metadata; that case is reported
  // later by resource_metadata_location.
  if (probe.status == 401) return probe;
  try {
    // Taken only when its challenge names the metadata; otherwise the path-derived location stands.
    auto answer = ask.client.send(ask.initialize(), ask.token);
    // A 401 without the header makes the parser throw, which the catch below absorbs. The GET's
    // answer, not a 401 at this point, then leads to the path-derived location instead of an error
    // about a missing parameter.
    if (answer.status == 401 && parse_www_authenticate(answer.headers).resource_metadata) probe = std::move(answer);
  } catch (const std::exception&) {
    // The GET's answer stands.
  }
  return probe;
}

// Where the resource's metadata is: named by a 401's challenge (with the scopes it asks for), else
// at the well-known name derived from the endpoint's path.
std::string resource_metadata_location(const http::Response& probe, const http::Url& endpoint,
                                       const std::string& origin, std::vector<std::string>& challenge_scopes) {
  if (probe.status != 401) {
    const std::string path(trim_end(endpoint.path, "/"));
    return origin + "/.well-known/oauth-protected-resource" + path;
  }
  auto params = parse_www_authenticate(probe.headers);
  // `challenge_scopes` is an output that only a challenge fills; left empty, it tells discover()
  // to take the scopes from metadata.
  if (params.scope) challenge_scopes = split_scopes(*params.scope);
  if (!params.resource_metadata) throw Error("401 response missing resource_metadata in WWW-Authenticate");
  return *params.resource_metadata;
}

// The metadata document; a path-derived location that holds none falls back to the origin's root.
http::Response fetch_resource_metadata(const DiscoveryRequests& ask, bool challenged, std::string& location) {
  http::Response metadata;
  try {
    metadata = ask.get(location);
    // The path-derived location may be empty while the origin's root holds the metadata.
    const std::string root = ask.origin + "/.well-known/oauth-protected-resource";
    // No fallback when a challenge named the location, since the server said where to look, nor
    // when the location is already the root, which would only repeat the request.
    if ((metadata.status < 200 || metadata.status >= 300) && !challenged && location != root) {
      auto at_root = ask.get(root);
      if (at_root.status >= 200 && at_root.status < 300) {
        // `location` is changed along with the document, so the caller's resource_metadata_url
        // names where the metadata really came from.
        location = root;
        metadata = std::move(at_root);
      }
    }
  } catch (const std::exception& e) {
    throw wrap(e, "Failed to fetch Protected Resource Metadata");
  }
  if (metadata.status < 200 || metadata.status >= 300)
    throw Error(fmt::format("Protected Resource Metadata not found ({})", mcp::status_text(metadata.status)));
  return metadata;
}

// What discovery takes from the resource's document. Missing lists become empty ones, and
// `resource` stays unset when the field is missing or not a string.
struct ResourceMetadata {
  std::vector<std::string> servers, scopes;
  std::optional<std::string> resource;
};

ResourceMetadata read_resource_metadata(const std::string& body) {
  ResourceMetadata out;
  try {
    json doc = parse_json(utf8_or_replacement(body));
    if (!doc.is_object()) throw Error("not an object");
    // With null_is_absent false an explicit null throws, and the catch below reports it as invalid
    // metadata.
    out.servers = string_list(doc, "authorization_servers", false).value_or(std::vector<std::string>{});
    out.scopes = string_list(doc, "scopes_supported", false).value_or(std::vector<std::string>{});
    if (doc.contains("resource") && doc["resource"].is_string()) out.resource = doc["resource"].get<std::string>();
  } catch (const std::exception& e) {
    throw wrap(e, "Invalid Protected Resource Metadata JSON");
  }
  return out;
}

// The resource the metadata names, which must cover `resource` (RFC 9728 §3.3: metadata about
// another resource must not be used for this one): the resource the tokens are asked for.
std::string covering_resource(const std::string& named, const std::string& resource) {
  std::optional<std::string> normalised;
  try {
    // A name that cannot be normalised leaves the optional empty, and is then refused by the same
    // error as a name that does not match.
    normalised = normalize_resource_uri(named);
  } catch (const Error&) {
  }
  // A resource that contains this endpoint (same origin, a leading part of its path, as metadata at
  // the origin's root names the origin) covers it.
  auto covers = [&](const std::string& outer) {
    if (resource == outer) return true;
    const std::string prefix = outer.ends_with("/") ? outer : outer + "/";
    const auto outer_parts = parse_url(outer), inner_parts = parse_url(resource);
    return outer_parts && inner_parts && origin_of(*outer_parts) == origin_of(*inner_parts) &&
           resource.compare(0, prefix.size(), prefix) == 0;
  };
  if (!normalised || !covers(*normalised)) {
    throw Error(fmt::format("Protected Resource Metadata names another resource: {}", named));
  }
  // The broader name is returned, not the endpoint's own, because it is the one the authorization
  // server knows as the token's audience.
  return *normalised;
}

}  // namespace

// Performs the whole lookup in order: probe, resource metadata, authorization server metadata.
// Each step needs the address found by the one before, and the first failure ends it with an
// exception, so a returned result has its required endpoints set and checked.
OAuthDiscoveryResult discover(const http::Client& client, const std::string& endpoint,
                              const http::Headers& endpoint_headers, const runtime::CancellationToken& token) {
  OAuthDiscoveryResult result;
  result.resource = normalize_resource_uri(endpoint);
  // Decided once from the configured endpoint and applied to the requests that follow, so a remote
  // server's documents cannot steer discovery to addresses inside this machine's network.
  const bool remote = !agent::web::names_local_destination(endpoint);
  auto parts = parse_url(endpoint);
  if (!parts) throw Error("Invalid endpoint URL");
  const std::string origin = origin_of(*parts);
  const DiscoveryRequests ask{client, endpoint, endpoint_headers, origin, token, remote};

  const http::Response probe = probe_endpoint(ask);
  std::vector<std::string> challenge_scopes;
  result.resource_metadata_url = resource_metadata_location(probe, *parts, origin, challenge_scopes);
  const http::Response metadata = fetch_resource_metadata(ask, probe.status == 401, result.resource_metadata_url);
  const ResourceMetadata resource = read_resource_metadata(metadata.body);
  if (resource.resource) result.resource = covering_resource(*resource.resource, result.resource);
  if (resource.servers.empty()) throw Error("No authorization_servers in resource metadata");
  // Only the first listed server is used; the others are not tried if it fails.
  result.authorization_server = resource.servers.front();

  // The endpoint's origin goes along so that its custom headers reach the authorization server
  // only when both share that origin.
  auto as = fetch_metadata(client, result.authorization_server, endpoint_headers, origin, token, remote);
  result.authorization_endpoint = as.authorization_endpoint;
  result.token_endpoint = as.token_endpoint;
  result.registration_endpoint = as.registration_endpoint;
  result.token_endpoint_auth_methods = as.token_endpoint_auth_methods_supported;
  result.client_id_metadata_document_supported = as.client_id_metadata_document_supported;
  // The scopes the resource's challenge asked for come first; else what the metadata lists.
  if (!challenge_scopes.empty())
    result.scopes = challenge_scopes;
  else
    result.scopes = as.scopes_supported && !as.scopes_supported->empty() ? *as.scopes_supported : resource.scopes;
  return result;
}

// Picks the client identity in a fixed order: the configured id, then a metadata document URL
// where the server supports one, then dynamic registration, and last the built-in default id. Only
// registration makes a request. An empty configured id or secret counts as not set.
ClientRegistration choose_client(const http::Client& client, const OAuthDiscoveryResult& discovery,
                                 const std::string& redirect_uri, const std::optional<std::string>& client_id,
                                 const std::optional<std::string>& client_secret,
                                 const std::optional<std::string>& client_metadata_url) {
  if (client_id && !client_id->empty()) {
    ClientRegistration out{*client_id, std::nullopt};
    if (client_secret && !client_secret->empty()) {
      out.client_secret = *client_secret;
      const auto& methods = discovery.token_endpoint_auth_methods;
      auto offers = [&](std::string_view method) {
        return methods && std::find(methods->begin(), methods->end(), method) != methods->end();
      };
      // The secret goes in the body only when the server lists client_secret_post and not
      // client_secret_basic. With both listed, or no list at all, it goes in the Basic header,
      // which RFC 8414 names as the default.
      out.secret_in_body = offers("client_secret_post") && !offers("client_secret_basic");
    }
    return out;
  }
  if (client_metadata_url && discovery.client_id_metadata_document_supported) {
    // Such an id names a document the server fetches: only an https URL with a path can be one.
    const auto parts = parse_url(*client_metadata_url);
    if (parts && parts->scheme == "https" && !trim_end(parts->path, "/").empty())
      return ClientRegistration{*client_metadata_url, std::nullopt};
  }
  if (discovery.registration_endpoint) return register_client(client, *discovery.registration_endpoint, redirect_uri);
  return ClientRegistration{std::string(kDefaultClientId), std::nullopt};
}

// Merges scopes in order of first appearance, without empties or duplicates. Granted scopes are
// added only when there is a challenge, so that asking for more does not lose what was held:
// discovered {a}, challenged {b} and granted {a, c} give {a, b, c}, while without a challenge the
// result is {a}.
std::vector<std::string> widened_scopes(const std::vector<std::string>& discovered,
                                        const std::vector<std::string>& challenged,
                                        const std::optional<std::vector<std::string>>& granted) {
  std::vector<std::string> out;
  auto add = [&](const std::vector<std::string>& scopes) {
    for (const auto& scope : scopes)
      if (!scope.empty() && std::find(out.begin(), out.end(), scope) == out.end()) out.push_back(scope);
  };
  add(discovered);
  if (challenged.empty()) return out;
  add(challenged);
  if (granted) add(*granted);
  return out;
}

// Registers a client with exactly one redirect URI, so the registration has to be made with the
// URI the authorization will use; with a loopback listener that includes its port.
ClientRegistration register_client(const http::Client& client, const std::string& registration_endpoint,
                                   const std::string& redirect_uri) {
  require_secure_endpoint(registration_endpoint);
  nlohmann::ordered_json body{{"redirect_uris", {redirect_uri}},
                              {"client_name", "LumaDrift Desktop"},
                              {"token_endpoint_auth_method", "none"},
                              {"grant_types", {"authorization_code", "refresh_token"}},
                              {"response_types", {"code"}}};
  http::Request request;
  request.method = "POST";
  request.url = registration_endpoint;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body.dump();
  request.total_timeout = kRequestLimit;
  request.max_body_bytes = size_t{1} << 20;
  http::Response response;
  try {
    response = client.send(request);
  } catch (const std::exception& e) {
    throw wrap(e, "Dynamic Client Registration request failed");
  }
  if (response.status < 200 || response.status >= 300) {
    // The body comes from the server and can be large, so only a short prefix goes into the
    // message.
    throw Error(fmt::format("Registration failed ({}): {}", mcp::status_text(response.status),
                            std::string(utf8_prefix(trim(utf8_or_replacement(response.body)), 500))));
  }
  auto doc = try_parse_json(utf8_or_replacement(response.body));
  if (!doc || !doc->is_object() || !doc->contains("client_id") || !(*doc)["client_id"].is_string()) {
    throw Error("Invalid registration response JSON");
  }
  // Although the request asks for a client without a secret, the server may issue one. It is kept,
  // and the method the server names decides whether it is sent in the body or in the header.
  ClientRegistration out{(*doc)["client_id"].get<std::string>(), std::nullopt};
  if (doc->contains("client_secret") && !(*doc)["client_secret"].is_null()) {
    if (!(*doc)["client_secret"].is_string()) throw Error("Invalid registration response JSON");
    out.client_secret = (*doc)["client_secret"].get<std::string>();
  }
  if (doc->contains("token_endpoint_auth_method") && (*doc)["token_endpoint_auth_method"].is_string())
    out.secret_in_body = (*doc)["token_endpoint_auth_method"].get<std::string>() == "client_secret_post";
  return out;
}

// Builds the URL for the browser and the values needed afterwards: the verifier for exchange_code,
// and csrf_state to compare with the state the callback brings back. Each call makes new random
// values, so the state of one attempt does not fit the redirect of another.
OAuthAuthState start_authorization(const OAuthDiscoveryResult& discovery, const std::string& redirect_uri,
                                   const std::string& client_id) {
  if (!parse_url(discovery.authorization_endpoint)) throw Error("Invalid authorization endpoint");
  if (!parse_url(discovery.token_endpoint)) throw Error("Invalid token endpoint");
  if (!parse_url(redirect_uri)) throw Error("Invalid redirect URI");
  require_secure_endpoint(discovery.authorization_endpoint);
  OAuthAuthState state;
  state.redirect_uri = redirect_uri;
  // 32 random bytes give 43 characters, the shortest verifier RFC 7636 allows; fewer bytes would
  // make it invalid.
  state.pkce_verifier = random_token(32);
  uint8_t digest[SHA256_DIGEST_LENGTH];
  // The hash covers the verifier's text, not the random bytes behind it, because the server
  // repeats the calculation on the text it is sent.
  SHA256(reinterpret_cast<const uint8_t*>(state.pkce_verifier.data()), state.pkce_verifier.size(), digest);
  const std::string challenge = base64url(digest, sizeof digest);
  state.csrf_state = random_token(16);

  std::string url = discovery.authorization_endpoint;
  // The fragment is taken off and put back at the end; parameters added after a '#' would not be
  // sent to the server.
  const auto hash = url.find('#');
  const std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  if (hash != std::string::npos) url.erase(hash);
  std::vector<std::pair<std::string, std::string>> params{
      {"response_type", "code"},     {"client_id", client_id},          {"state", state.csrf_state},
      {"code_challenge", challenge}, {"code_challenge_method", "S256"}, {"redirect_uri", redirect_uri}};
  if (!discovery.scopes.empty()) {
    std::string scope;
    for (const auto& s : discovery.scopes) scope += (scope.empty() ? "" : " ") + s;
    params.emplace_back("scope", scope);
  }
  // The resource indicator ties the token to this server. exchange_code sends the same value
  // again.
  params.emplace_back("resource", discovery.resource);
  const auto question = url.find('?');
  // Keeps a query the endpoint already has: "/auth" is joined with '?', "/auth?x=1" with '&', and
  // "/auth?" or "/auth?x=1&" with nothing, as the separator is already there. After the first
  // parameter it is '&' throughout.
  char joiner = question == std::string::npos ? '?' : (question + 1 == url.size() || url.back() == '&' ? '\0' : '&');
  for (const auto& [name, value] : params) {
    if (joiner) url.push_back(joiner);
    url += form_urlencode(name) + "=" + form_urlencode(value);
    joiner = '&';
  }
  state.auth_url = url + fragment;
  return state;
}

// Returns the first parameter with this name, decoded. A piece without '=' is passed over, while
// "code=" gives an empty string, not nullopt. The name is compared as written, before any
// decoding.
std::optional<std::string> parse_query_param(std::string_view query, std::string_view name) {
  size_t start = 0;
  while (start <= query.size()) {
    const auto end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    const auto eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == name) {
      const std::string_view raw = piece.substr(eq + 1);
      const std::string decoded = percent_decode(raw);
      // When the decoded bytes are not valid UTF-8 the raw text is returned, so "%FF" stays "%FF"
      // and later code still gets valid text.
      if (utf8_or_replacement(decoded) != decoded) return std::string(raw);
      return decoded;
    }
    if (end == query.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

// Takes the code and state from the request line alone. "GET /callback?code=ab&state=cd HTTP/1.1"
// has the target as its second word and gives {"ab", "cd"}. A missing parameter, or input that is
// no request at all, gives an empty string, which the receiver must expect.
std::pair<std::string, std::string> callback_params(std::string_view request) {
  const std::string text = utf8_or_replacement(request);
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::string target;
  {
    size_t i = 0, word = 0;
    while (i < line.size()) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      const size_t b = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      if (b == i) break;
      if (++word == 2) {
        target = line.substr(b, i - b);
        break;
      }
    }
  }
  std::string query;
  if (const auto q = target.find('?'); q != std::string::npos) {
    query = target.substr(q + 1);
    query = query.substr(0, query.find('?'));
  }
  return {parse_query_param(query, "code").value_or(""), parse_query_param(query, "state").value_or("")};
}

// Built once, on first use. The view points into a static string, so it stays valid after the
// return and on the listener thread.
std::string_view callback_response() {
  static const std::string response = [] {
    const std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Authorization complete</title></head><body><p>"
        "Authorization complete. You can close this window.</p></body></html>";
    return fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        page.size(), page);
  }();
  return response;
}

// State common to the server object and its thread, each holding a shared_ptr to it. `mutex`
// guards `delivered` and `ended`; `ended` turns true once, when the thread is finished, whether or
// not anything was delivered. The thread closes listen_fd, the destructor closes wake_fd.
struct CallbackServer::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::pair<std::string, std::string>> delivered;
  bool ended = false;
  int listen_fd = -1;
  int wake_fd = -1;
};

// The socket is listening before the constructor returns, so a redirect that arrives before wait()
// is called is not lost.
CallbackServer::CallbackServer() : shared_(std::make_shared<Shared>()) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Error("Failed to bind callback server");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port. getsockname below reads back which one it was, and
  // redirect_uri() depends on it.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    throw Error("Failed to bind callback server");
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw Error("No local addr");
  }
  port_ = ntohs(addr.sin_port);
  shared_->listen_fd = fd;
  // The eventfd lets close() interrupt the thread's poll calls. It is never read, so once written
  // it stays readable and also ends a poll that starts later.
  shared_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (shared_->wake_fd < 0) {
    ::close(fd);
    throw Error("Failed to bind callback server");
  }
  // Serves at most one connection and then ends, so one server object is good for one
  // authorization. Being woken, timing out or failing along the way all lead to the same closing
  // section with `pair` empty.
  thread_ = std::thread([shared = shared_] {
    std::optional<std::pair<std::string, std::string>> pair;
    pollfd fds[2] = {{shared->listen_fd, POLLIN, 0}, {shared->wake_fd, POLLIN, 0}};
    const int waited = ::poll(fds, 2, static_cast<int>(std::chrono::milliseconds(kListenerLife).count()));
    // A wake-up takes precedence over a connection that arrived at the same moment.
    if (waited > 0 && (fds[0].revents & POLLIN) && !(fds[1].revents & POLLIN)) {
      const int conn = ::accept4(shared->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn >= 0) {
        // One read is the whole request; a client that sends nothing for 30 s (or a close) gets nothing.
        pollfd in[2] = {{conn, POLLIN, 0}, {shared->wake_fd, POLLIN, 0}};
        if (::poll(in, 2, 30'000) > 0 && (in[0].revents & (POLLIN | POLLHUP))) {
          char buffer[4096];
          const ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
          // Zero bytes, from a peer that closed its side, are handled as an empty request, whose
          // code and state are both empty strings.
          if (n >= 0) {
            auto params = callback_params(std::string_view(buffer, static_cast<size_t>(n)));
            const auto page = callback_response();
            size_t sent = 0;
            // send() may take only part of the page. MSG_NOSIGNAL turns a connection the browser
            // has closed into an error return instead of a SIGPIPE that would end the process.
            while (sent < page.size()) {
              const ssize_t w = ::send(conn, page.data() + sent, page.size() - sent, MSG_NOSIGNAL);
              if (w <= 0) break;
              sent += static_cast<size_t>(w);
            }
            // The parameters count only once the whole page has been handed to the socket;
            // otherwise the result stays empty.
            if (sent == page.size()) pair = std::move(params);
          }
        }
        ::close(conn);
      }
    }
    // The result and the `ended` flag are set under one lock, so a waiter that sees `ended` also
    // sees the final result.
    std::lock_guard lock(shared->mutex);
    ::close(shared->listen_fd);
    shared->listen_fd = -1;
    shared->delivered = std::move(pair);
    shared->ended = true;
    shared->changed.notify_all();
  });
}

CallbackServer::~CallbackServer() {
  // The order matters: the wake-up lets the thread leave poll so that join does not sit out the
  // listener's life, and wake_fd is closed only after the join because the thread still polls it
  // until then.
  close();
  if (thread_.joinable()) thread_.join();
  if (shared_->wake_fd >= 0) ::close(shared_->wake_fd);
}

std::string CallbackServer::redirect_uri() const { return fmt::format("http://127.0.0.1:{}/callback", port_); }

// Only signals; the thread closes the listening socket itself, perhaps a little after this
// returns. Calling it again is harmless, as it just adds to the eventfd's counter.
void CallbackServer::close() {
  const uint64_t one = 1;
  if (shared_->wake_fd >= 0) [[maybe_unused]]
    auto ignored = ::write(shared_->wake_fd, &one, sizeof one);
}

// Has three outcomes: the pair; nullopt with *timed_out true, when the listener is still running
// and wait() may be called again; and nullopt with *timed_out false, when it ended without a
// result, for example after close().
std::optional<std::pair<std::string, std::string>> CallbackServer::wait(std::chrono::milliseconds limit,
                                                                        bool* timed_out) {
  std::unique_lock lock(shared_->mutex);
  // The predicate covers both spurious wake-ups and a thread that finished before this call. The
  // result is copied out, so a repeated call returns it again.
  const bool ended = shared_->changed.wait_for(lock, limit, [&] { return shared_->ended; });
  if (timed_out) *timed_out = !ended;
  if (!ended) return std::nullopt;
  return shared_->delivered;
}

// Trades the code for tokens. The verifier and redirect URI must be those of the authorization
// that produced the code, or the server refuses it. The error says nothing of the server's answer,
// so no part of a token response ends up in a message.
OAuthTokens exchange_code(const std::string& pkce_verifier, const OAuthDiscoveryResult& discovery,
                          const std::string& redirect_uri, const std::string& client_id,
                          const std::optional<std::string>& client_secret, const std::string& code,
                          bool secret_in_body) {
  if (!parse_url(discovery.authorization_endpoint)) throw Error("Invalid authorization endpoint");
  if (!parse_url(discovery.token_endpoint)) throw Error("Invalid token endpoint");
  if (!parse_url(redirect_uri)) throw Error("Invalid redirect URI");
  require_secure_endpoint(discovery.token_endpoint);
  std::string body =
      "grant_type=authorization_code&code=" + form_urlencode(code) + "&code_verifier=" + form_urlencode(pkce_verifier);
  http::Request request;
  request.method = "POST";
  request.url = discovery.token_endpoint;
  request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  // The body must already begin with a parameter, since what is appended starts with '&', and it
  // must not be moved into the request until this is done.
  authenticate_client(body, request.headers, client_id, client_secret, secret_in_body);
  body += "&redirect_uri=" + form_urlencode(redirect_uri) + "&resource=" + form_urlencode(discovery.resource);
  request.body = std::move(body);
  request.total_timeout = kRequestLimit;
  request.max_body_bytes = size_t{1} << 20;
  const http::Client client;
  http::Response response;
  try {
    response = client.send(request);
  } catch (const std::exception& e) {
    throw wrap(e, "Token exchange failed");
  }
  if (response.status != 200) throw Error("Token exchange failed");
  // An answer without a Content-Type passes and is judged by its JSON alone; one that names
  // another type is refused. The search is for a substring, so "application/json; charset=utf-8"
  // is accepted.
  if (auto type = response.header("Content-Type");
      type && ascii_lower(*type).find("application/json") == std::string::npos) {
    throw Error("Token exchange failed");
  }
  auto doc = try_parse_json(utf8_or_replacement(response.body));
  if (!doc || !doc->is_object() || !doc->contains("access_token") || !(*doc)["access_token"].is_string() ||
      !doc->contains("token_type") || !(*doc)["token_type"].is_string()) {
    throw Error("Token exchange failed");
  }
  OAuthTokens tokens;
  tokens.access_token = (*doc)["access_token"].get<std::string>();
  if (doc->contains("refresh_token") && (*doc)["refresh_token"].is_string()) {
    tokens.refresh_token = (*doc)["refresh_token"].get<std::string>();
  }
  // A lifetime that is negative, fractional or not a number is ignored and leaves expires_in
  // unset, so the grant still succeeds with an unknown lifetime.
  if (doc->contains("expires_in")) {
    const json& e = (*doc)["expires_in"];
    if (e.is_number_unsigned())
      tokens.expires_in = e.get<uint64_t>();
    else if (e.is_number_integer() && e.get<int64_t>() >= 0)
      tokens.expires_in = static_cast<uint64_t>(e.get<int64_t>());
  }
  return tokens;
}

// Adds the client's identity to a token request in one of three ways: the id alone in the body
// when there is no secret, both in the body, or both in a Basic header with nothing added to the
// body. secret_in_body has no effect without a secret.
void authenticate_client(std::string& body, http::Headers& headers, const std::string& client_id,
                         const std::optional<std::string>& client_secret, bool secret_in_body) {
  if (!client_secret) {
    body += "&client_id=" + form_urlencode(client_id);
  } else if (secret_in_body) {
    body += "&client_id=" + form_urlencode(client_id) + "&client_secret=" + form_urlencode(*client_secret);
  } else {
    headers.emplace_back("Authorization", basic_credentials(client_id, *client_secret));
  }
}

// Writes the grant as JSON with its keys in a fixed order. refresh_token is always present, as
// null when there is none, while the secret's keys appear only with a secret: access token "a"
// alone gives {"access_token":"a","refresh_token":null}. json::dump does the quoting and throws on
// text that is not valid UTF-8.
std::string grant_record(const std::string& access_token, const std::optional<std::string>& refresh_token,
                         const std::optional<std::string>& client_secret, bool secret_in_body) {
  std::string out = "{\"access_token\":" + json(access_token).dump();
  if (client_secret) out += ",\"client_secret\":" + json(*client_secret).dump();
  if (client_secret && secret_in_body) out += ",\"token_endpoint_auth_method\":\"client_secret_post\"";
  out += ",\"refresh_token\":" + (refresh_token ? json(*refresh_token).dump() : std::string("null")) + "}";
  return out;
}

}  // namespace lumadrift::app::mcp_oauth
