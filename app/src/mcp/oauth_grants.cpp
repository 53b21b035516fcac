/*
 * Reads stored OAuth grants and renews them, one renewal at a time per server. refresh_oauth takes
 * the server's lock, reloads the row, and returns it untouched when another caller has already
 * renewed it. Otherwise it finds the token endpoint, posts the refresh token, and either stores
 * the new tokens or clears the refused grant. The metadata decoded by oauth_state is changed in
 * place along the way, and each save writes it back. NeedsReauth means the user must sign in
 * again, while Transient leaves the stored grant alone. Scope challenges are kept apart, in a
 * mutex-guarded map by server id.
 */
#include "app/src/mcp/oauth_grants.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/src/mcp/exception_text.h"
#include "app/src/mcp/manager.h"
#include "app/src/mcp/oauth.h"
#include "app/src/mcp/oauth_refresh.h"
#include "app/src/secrets/cipher.h"
#include "app/src/secrets/master_key.h"
#include "platform/base/json.h"
#include "platform/log/logger.h"

namespace lumadrift::app {

using models::McpTransportType;
using models::Tool;

// locks_mutex_ guards just the map lookup; the caller locks the returned mutex afterwards, so a
// slow renewal of one server does not hold up lookups for others. The shared pointer keeps the
// mutex alive for whoever holds it.
std::shared_ptr<std::timed_mutex> McpConnectionManager::refresh_lock(const std::string& server_id) {
  std::lock_guard lock(locks_mutex_);
  auto& slot = refresh_locks_[server_id];
  if (!slot) slot = std::make_shared<std::timed_mutex>();
  return slot;
}

// True from 60 seconds before expiry, so that a token is renewed before it lapses in use: with an
// expiry of 1000, 939 gives false and 940 gives true. A grant without a recorded expiry never
// counts as expiring.
bool McpConnectionManager::expires_soon(const std::optional<int64_t>& token_expires_at) {
  if (!token_expires_at) return false;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return now >= *token_expires_at - 60;
}

Error McpConnectionManager::needs_auth_error(const Tool& row, const std::string& reason) {
  return Error(fmt::format("MCP server '{}' needs sign-in, authentication required: {}", row.name, reason));
}

// Decodes the stored grant for renewal. Anything that makes it unusable, from a wrong transport to
// failed decryption or a missing access_token, gives nullopt rather than an error, which
// refresh_oauth turns into NeedsReauth.
std::optional<std::pair<StoredGrant, models::OAuthMetadata>> McpConnectionManager::oauth_state(const Tool& row) const {
  auto config = row.parse_mcp_config();
  // auth_type is optional; an empty one compares unequal to Oauth and so leaves here too.
  if (!config || config->transport != McpTransportType::Http || config->auth_type != models::McpAuthType::Oauth ||
      !config->oauth_metadata || !row.auth_token) {
    return std::nullopt;
  }
  std::string plain;
  try {
    plain = crypto::decrypt(*row.auth_token);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  auto doc = try_parse_json(plain, DuplicateKeys::KeepLast);
  if (!doc || !doc->is_object() || !doc->contains("access_token") || !(*doc)["access_token"].is_string())
    return std::nullopt;
  StoredGrant grant;
  grant.access_token = (*doc)["access_token"].get<std::string>();
  // An empty refresh token is treated as absent, so a renewal stops before posting a blank one.
  if (doc->contains("refresh_token") && (*doc)["refresh_token"].is_string() &&
      !(*doc)["refresh_token"].get<std::string>().empty()) {
    grant.refresh_token = (*doc)["refresh_token"].get<std::string>();
  }
  if (doc->contains("client_secret") && (*doc)["client_secret"].is_string()) {
    grant.client_secret = (*doc)["client_secret"].get<std::string>();
  }
  // A record without this member means HTTP Basic.
  grant.secret_in_body =
      doc->contains("token_endpoint_auth_method") && (*doc)["token_endpoint_auth_method"] == "client_secret_post";
  return std::make_pair(std::move(grant), *config->oauth_metadata);
}

// Gives the bare credential, with no scheme added here: the whole decrypted text for Bearer, the
// access_token member for OAuth. Unlike oauth_state it throws when an OAuth credential is missing
// or unreadable, so the caller gets a reason; a Bearer server without a token just gets nullopt.
std::optional<std::string> McpConnectionManager::get_http_auth_header(const Tool& row) const {
  auto config = row.parse_mcp_config();
  if (!config || !config->auth_type) return std::nullopt;
  if (*config->auth_type == models::McpAuthType::Bearer) {
    if (!row.auth_token) return std::nullopt;
    try {
      return crypto::decrypt(*row.auth_token);
    } catch (const std::exception&) {
      throw Error("Failed to decrypt MCP bearer token");
    }
  }
  if (*config->auth_type != models::McpAuthType::Oauth) return std::nullopt;
  if (!row.auth_token) {
    throw Error(fmt::format("OAuth token not found for MCP server. Please re-authorize in Settings (MCP server: {}).",
                            row.name));
  }
  std::string plain;
  try {
    plain = crypto::decrypt(*row.auth_token);
  } catch (const std::exception&) {
    throw Error("Failed to decrypt MCP OAuth token");
  }
  auto doc = try_parse_json(plain, DuplicateKeys::KeepLast);
  if (!doc) throw Error("Invalid OAuth token JSON");
  if (!doc->is_object() || !doc->contains("access_token") || !(*doc)["access_token"].is_string()) {
    throw Error("Missing access_token in OAuth data");
  }
  return (*doc)["access_token"].get<std::string>();
}

namespace {

using RefreshResult = std::variant<Tool, OAuthRefreshError>;

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The grant's token endpoint: the stored one, else asked of the authorization server and kept.
std::variant<std::string, OAuthRefreshError> token_endpoint_for(const http::Client& http, McpTokenStore& store,
                                                                const Tool& row, models::OAuthMetadata& metadata) {
  if (metadata.token_endpoint) return *metadata.token_endpoint;
  std::string endpoint;
  try {
    endpoint = mcp_oauth::fetch_token_endpoint(http, metadata.authorization_server_url);
  } catch (const std::exception& e) {
    return OAuthRefreshError{OAuthRefreshError::Kind::NeedsReauth, "token endpoint unknown: " + chain_of(e)};
  }
  // Set in the caller's metadata as well, so the save after the refresh carries the endpoint
  // along.
  metadata.token_endpoint = endpoint;
  // A failed save is just logged: the endpoint is already known for this renewal, and the next one
  // can look it up again.
  try {
    store.save_grant(row.id, AuthTokenUpdate::keep(), metadata);
  } catch (const std::exception& e) {
    LD_LOG_WARN("⚠️ Could not persist token endpoint for '{}': {}", row.name, chain_of(e));
  }
  return endpoint;
}

// The resource the tokens are for, when the server's endpoint names one.
std::optional<std::string> resource_of(const Tool& loaded) {
  // Without a usable endpoint URL the refresh request goes out with no resource parameter.
  if (!loaded.endpoint) return std::nullopt;
  try {
    return mcp_oauth::normalize_resource_uri(*loaded.endpoint);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A refresh token the server refused: a newer grant stored meanwhile stands, else the grant is
// cleared and the server needs signing in again.
RefreshResult after_rejection(const McpConnectionManager& manager, McpTokenStore& store, const Tool& row,
                              const StoredGrant& grant, const models::OAuthMetadata& metadata,
                              const mcp_oauth::Rejected& rejected) {
  try {
    Tool now = store.load(row.id);
    auto now_state = manager.oauth_state(now);
    // Comparing refresh tokens tells a grant replaced during the request from the one just
    // refused. Clearing without this check would wipe a newer sign-in.
    if (now_state && now_state->first.refresh_token != grant.refresh_token) {
      LD_LOG_INFO("🔐 Refresh for '{}' rejected, but a newer grant is stored; using it", row.name);
      return now;
    }
  } catch (const std::exception&) {
  }
  // Works on a copy and resets just the expiry and the authorised flag, so the client id and token
  // endpoint remain in the saved metadata.
  auto cleared = metadata;
  cleared.token_expires_at.reset();
  cleared.is_authorized = false;
  try {
    store.save_grant(row.id, AuthTokenUpdate::clear(), cleared);
  } catch (const std::exception& e) {
    LD_LOG_WARN("⚠️ Could not clear rejected grant for '{}': {}", row.name, chain_of(e));
  }
  return OAuthRefreshError{OAuthRefreshError::Kind::NeedsReauth,
                           rejected.description
                               ? fmt::format("refresh token rejected ({}: {})", rejected.code, *rejected.description)
                               : fmt::format("refresh token rejected ({})", rejected.code)};
}

// Seals and stores the new tokens (the old refresh token when the server sent none).
RefreshResult store_refreshed(McpTokenStore& store, const Tool& row, const StoredGrant& grant,
                              models::OAuthMetadata& metadata, const mcp_oauth::OAuthTokens& tokens) {
  std::string sealed;
  try {
    // Dereferencing grant.refresh_token relies on refresh_oauth having returned earlier when there
    // is none. The client secret and its placement are carried over, since the record is rewritten
    // whole.
    const std::string text =
        mcp_oauth::grant_record(tokens.access_token, tokens.refresh_token.value_or(*grant.refresh_token),
                                grant.client_secret, grant.secret_in_body);
    sealed = crypto::encrypt(crypto::get_encryption_key(), text);
  } catch (const std::exception& e) {
    return OAuthRefreshError{OAuthRefreshError::Kind::Transient, chain_of(e)};
  }
  // The lifetime is relative, so it is turned into a clock time: 3600 received at 1000 is stored
  // as 4600, and expires_soon turns true at 4540.
  if (tokens.expires_in) {
    metadata.token_expires_at = unix_now() + static_cast<int64_t>(*tokens.expires_in);
  } else {
    // The old expiry belongs to the replaced token; keeping it would make the new one look due for
    // renewal at once.
    metadata.token_expires_at.reset();
  }
  metadata.is_authorized = true;
  Tool saved;
  try {
    saved = store.save_grant(row.id, AuthTokenUpdate::set(sealed), metadata);
  } catch (const std::exception& e) {
    return OAuthRefreshError{OAuthRefreshError::Kind::Transient, chain_of(e)};
  }
  LD_LOG_INFO("✅ Refreshed OAuth token for MCP server '{}'", row.name);
  return saved;
}

}  // namespace

// Renews the grant and returns the row as stored. Pass rejected_token when a server has refused
// that access token; without it, the recorded expiry decides whether a renewal is due.
std::variant<Tool, OAuthRefreshError> McpConnectionManager::refresh_oauth(
    const Tool& row, const std::optional<std::string>& rejected_token) {
  using Kind = OAuthRefreshError::Kind;
  auto store = token_store();
  if (!store) return OAuthRefreshError{Kind::Transient, "no token store installed"};
  // Declared before the lock so that the mutex outlives it: locals are destroyed in reverse order.
  auto lock_ptr = refresh_lock(row.id);
  std::unique_lock lock(*lock_ptr);
  Tool loaded;
  try {
    // The caller's row may predate a renewal that finished while this call waited for the lock, so
    // the grant is read afresh from the store.
    loaded = store->load(row.id);
  } catch (const std::exception& e) {
    return OAuthRefreshError{Kind::Transient, chain_of(e)};
  }
  auto state = oauth_state(loaded);
  if (!state) return OAuthRefreshError{Kind::NeedsReauth, "no stored OAuth grant"};
  // These are references into state, so an endpoint filled in by token_endpoint_for reaches
  // store_refreshed.
  auto& [grant, metadata] = *state;
  // If two calls are refused with token A, the first stores B; the second then loads B, sees that
  // it differs from A and returns without spending the refresh token again. With no rejected
  // token, an unknown expiry also counts as renewed.
  const bool renewed =
      rejected_token ? grant.access_token != *rejected_token : !expires_soon(metadata.token_expires_at);
  if (renewed) {
    LD_LOG_INFO("🔐 OAuth grant for '{}' was already refreshed", row.name);
    return loaded;
  }
  if (!grant.refresh_token) return OAuthRefreshError{Kind::NeedsReauth, "no refresh token stored"};
  auto endpoint = token_endpoint_for(http_, *store, row, metadata);
  if (auto* unknown = std::get_if<OAuthRefreshError>(&endpoint)) return std::move(*unknown);
  const std::string client_id = metadata.client_id.value_or("lumadrift-desktop");
  const std::optional<std::string> resource = resource_of(loaded);
  LD_LOG_INFO("🔐 Refreshing OAuth token for MCP server '{}'", row.name);
  auto outcome =
      mcp_oauth::refresh_access_token(http_, std::get<std::string>(endpoint), client_id, *grant.refresh_token, resource,
                                      grant.client_secret, grant.secret_in_body);
  // Failed covers timeouts and unclear answers, so the grant is kept for another try; Rejected
  // goes on to clear it unless a newer one is stored.
  if (auto* failed = std::get_if<mcp_oauth::Failed>(&outcome))
    return OAuthRefreshError{Kind::Transient, failed->message};
  if (auto* rejected = std::get_if<mcp_oauth::Rejected>(&outcome))
    return after_rejection(*this, *store, row, grant, metadata, *rejected);
  return store_refreshed(*store, row, grant, metadata, std::get<mcp_oauth::OAuthTokens>(outcome));
}

// Replaces the scopes noted earlier for this server; they are not merged.
void McpConnectionManager::note_scope_challenge(const std::string& server_id, std::vector<std::string> scopes) {
  std::lock_guard lock(scope_challenges_->mutex);
  scope_challenges_->by_server[server_id] = std::move(scopes);
}

// Returns a copy, so the caller can use it after the mutex is released. An unknown server and one
// noted with no scopes both give an empty list.
std::vector<std::string> McpConnectionManager::challenged_scopes(const std::string& server_id) const {
  std::lock_guard lock(scope_challenges_->mutex);
  auto it = scope_challenges_->by_server.find(server_id);
  return it == scope_challenges_->by_server.end() ? std::vector<std::string>{} : it->second;
}

// Erasing an id that was never noted does nothing.
void McpConnectionManager::forget_scope_challenge(const std::string& server_id) {
  std::lock_guard lock(scope_challenges_->mutex);
  scope_challenges_->by_server.erase(server_id);
}

}  // namespace lumadrift::app
