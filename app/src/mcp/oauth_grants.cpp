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

std::shared_ptr<std::timed_mutex> McpConnectionManager::refresh_lock(const std::string& server_id) {
  std::lock_guard lock(locks_mutex_);
  auto& slot = refresh_locks_[server_id];
  if (!slot) slot = std::make_shared<std::timed_mutex>();
  return slot;
}

bool McpConnectionManager::expires_soon(const std::optional<int64_t>& token_expires_at) {
  if (!token_expires_at) return false;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return now >= *token_expires_at - 60;
}

Error McpConnectionManager::needs_auth_error(const Tool& row, const std::string& reason) {
  return Error(fmt::format("MCP server '{}' needs sign-in, authentication required: {}", row.name, reason));
}

std::optional<std::pair<StoredGrant, models::OAuthMetadata>> McpConnectionManager::oauth_state(const Tool& row) const {
  auto config = row.parse_mcp_config();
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
  if (doc->contains("refresh_token") && (*doc)["refresh_token"].is_string() &&
      !(*doc)["refresh_token"].get<std::string>().empty()) {
    grant.refresh_token = (*doc)["refresh_token"].get<std::string>();
  }
  if (doc->contains("client_secret") && (*doc)["client_secret"].is_string()) {
    grant.client_secret = (*doc)["client_secret"].get<std::string>();
  }
  grant.secret_in_body =
      doc->contains("token_endpoint_auth_method") && (*doc)["token_endpoint_auth_method"] == "client_secret_post";
  return std::make_pair(std::move(grant), *config->oauth_metadata);
}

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

std::variant<Tool, OAuthRefreshError> McpConnectionManager::refresh_oauth(
    const Tool& row, const std::optional<std::string>& rejected_token) {
  using Kind = OAuthRefreshError::Kind;
  auto store = token_store();
  if (!store) return OAuthRefreshError{Kind::Transient, "no token store installed"};
  auto lock_ptr = refresh_lock(row.id);
  std::unique_lock lock(*lock_ptr);
  Tool loaded;
  try {
    loaded = store->load(row.id);
  } catch (const std::exception& e) {
    return OAuthRefreshError{Kind::Transient, chain_of(e)};
  }
  auto state = oauth_state(loaded);
  if (!state) return OAuthRefreshError{Kind::NeedsReauth, "no stored OAuth grant"};
  auto& [grant, metadata] = *state;
  const bool renewed =
      rejected_token ? grant.access_token != *rejected_token : !expires_soon(metadata.token_expires_at);
  if (renewed) {
    LD_LOG_INFO("🔐 OAuth grant for '{}' was already refreshed", row.name);
    return loaded;
  }
  if (!grant.refresh_token) return OAuthRefreshError{Kind::NeedsReauth, "no refresh token stored"};
  std::string endpoint;
  if (metadata.token_endpoint) {
    endpoint = *metadata.token_endpoint;
  } else {
    try {
      endpoint = mcp_oauth::fetch_token_endpoint(http_, metadata.authorization_server_url);
    } catch (const std::exception& e) {
      return OAuthRefreshError{Kind::NeedsReauth, "token endpoint unknown: " + chain_of(e)};
    }
    metadata.token_endpoint = endpoint;
    try {
      store->save_grant(row.id, AuthTokenUpdate::keep(), metadata);
    } catch (const std::exception& e) {
      LD_LOG_WARN("⚠️ Could not persist token endpoint for '{}': {}", row.name, chain_of(e));
    }
  }
  const std::string client_id = metadata.client_id.value_or("lumadrift-desktop");
  std::optional<std::string> resource;
  if (loaded.endpoint) {
    try {
      resource = mcp_oauth::normalize_resource_uri(*loaded.endpoint);
    } catch (const std::exception&) {
    }
  }
  LD_LOG_INFO("🔐 Refreshing OAuth token for MCP server '{}'", row.name);
  auto outcome = mcp_oauth::refresh_access_token(http_, endpoint, client_id, *grant.refresh_token, resource,
                                                 grant.client_secret, grant.secret_in_body);
  if (auto* failed = std::get_if<mcp_oauth::Failed>(&outcome))
    return OAuthRefreshError{Kind::Transient, failed->message};
  if (auto* rejected = std::get_if<mcp_oauth::Rejected>(&outcome)) {
    try {
      Tool now = store->load(row.id);
      auto now_state = oauth_state(now);
      if (now_state && now_state->first.refresh_token != grant.refresh_token) {
        LD_LOG_INFO("🔐 Refresh for '{}' rejected, but a newer grant is stored; using it", row.name);
        return now;
      }
    } catch (const std::exception&) {
    }
    auto cleared = metadata;
    cleared.token_expires_at.reset();
    cleared.is_authorized = false;
    try {
      store->save_grant(row.id, AuthTokenUpdate::clear(), cleared);
    } catch (const std::exception& e) {
      LD_LOG_WARN("⚠️ Could not clear rejected grant for '{}': {}", row.name, chain_of(e));
    }
    return OAuthRefreshError{Kind::NeedsReauth, rejected->description
                                                    ? fmt::format("refresh token rejected ({}: {})", rejected->code,
                                                                  *rejected->description)
                                                    : fmt::format("refresh token rejected ({})", rejected->code)};
  }
  auto& tokens = std::get<mcp_oauth::OAuthTokens>(outcome);
  std::string sealed;
  try {
    const std::string text =
        mcp_oauth::grant_record(tokens.access_token, tokens.refresh_token.value_or(*grant.refresh_token),
                                grant.client_secret, grant.secret_in_body);
    sealed = crypto::encrypt(crypto::get_encryption_key(), text);
  } catch (const std::exception& e) {
    return OAuthRefreshError{Kind::Transient, chain_of(e)};
  }
  if (tokens.expires_in) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    metadata.token_expires_at = now + static_cast<int64_t>(*tokens.expires_in);
  } else {
    metadata.token_expires_at.reset();
  }
  metadata.is_authorized = true;
  Tool saved;
  try {
    saved = store->save_grant(row.id, AuthTokenUpdate::set(sealed), metadata);
  } catch (const std::exception& e) {
    return OAuthRefreshError{Kind::Transient, chain_of(e)};
  }
  LD_LOG_INFO("✅ Refreshed OAuth token for MCP server '{}'", row.name);
  return saved;
}

void McpConnectionManager::note_scope_challenge(const std::string& server_id, std::vector<std::string> scopes) {
  std::lock_guard lock(scope_challenges_->mutex);
  scope_challenges_->by_server[server_id] = std::move(scopes);
}

std::vector<std::string> McpConnectionManager::challenged_scopes(const std::string& server_id) const {
  std::lock_guard lock(scope_challenges_->mutex);
  auto it = scope_challenges_->by_server.find(server_id);
  return it == scope_challenges_->by_server.end() ? std::vector<std::string>{} : it->second;
}

void McpConnectionManager::forget_scope_challenge(const std::string& server_id) {
  std::lock_guard lock(scope_challenges_->mutex);
  scope_challenges_->by_server.erase(server_id);
}

}  // namespace lumadrift::app
