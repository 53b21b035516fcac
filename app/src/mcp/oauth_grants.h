#pragma once
// The OAuth grants of the HTTP servers the connection manager signs in to: where they are stored,
// what a stored one holds, and how a renewal fails.

#include <optional>
#include <string>
#include <utility>

#include "app/src/models/tool.h"

namespace lumadrift::app {

// What save_grant does with the row's stored credential.
struct AuthTokenUpdate {
  enum class Kind { Keep, Set, Clear };
  Kind kind = Kind::Keep;
  std::string sealed;  // Set: the encrypted grant

  static AuthTokenUpdate keep() { return {}; }
  static AuthTokenUpdate set(std::string sealed) { return {Kind::Set, std::move(sealed)}; }
  static AuthTokenUpdate clear() { return {Kind::Clear, {}}; }
};

// Where the manager keeps the OAuth grants of the servers it connects. Both throw Error.
class McpTokenStore {
 public:
  virtual ~McpTokenStore() = default;
  virtual models::Tool load(const std::string& server_id) = 0;
  // Applies the credential update, replaces the configuration's oauth_metadata, returns the row.
  virtual models::Tool save_grant(const std::string& server_id, const AuthTokenUpdate& token,
                                  const models::OAuthMetadata& metadata) = 0;
};

struct StoredGrant {
  std::string access_token;
  std::optional<std::string> refresh_token;
  // A confidential client's secret from registration, sent with renewals (in the form when the
  // server asked for client_secret_post, else by HTTP Basic).
  std::optional<std::string> client_secret;
  bool secret_in_body = false;
};

struct OAuthRefreshError {
  enum class Kind { NeedsReauth, Transient };
  Kind kind;
  std::string message;
};

}  // namespace lumadrift::app
