#pragma once
// The MCP token store over the database: OAuth grants live on the MCP server rows.
//
// Every writer of a server's OAuth state (renewal, sign-in completion, revocation) changes the
// configuration through edit_mcp_config: one IMMEDIATE transaction that reads the stored
// configuration, changes only what it owns and writes only the config (and auth_token) columns, so
// an edit of the server made meanwhile (name, endpoint, headers, limits) is never written over.

#include <functional>
#include <optional>
#include <string>

#include "app/src/db/database.h"
#include "app/src/mcp/manager.h"

namespace lumadrift::app {

class DbMcpTokenStore : public McpTokenStore {
 public:
  explicit DbMcpTokenStore(Database db) : db_(std::move(db)) {}
  const Database& db() const { return db_; }

  models::Tool load(const std::string& server_id) override;
  models::Tool save_grant(const std::string& server_id, const AuthTokenUpdate& token,
                          const models::OAuthMetadata& metadata) override;

 private:
  Database db_;
};

// Applies `token` to auth_token and `change` to the row's configuration (an absent or unreadable
// one starts as {"transport":"http"}; with `only_readable` it is left alone instead) in one
// transaction, and returns the row read after. Throws "Tool not found: {id}" for no live row.
models::Tool edit_mcp_config(const Database& db, const std::string& id, const AuthTokenUpdate& token,
                             const std::function<void(models::McpConfig&)>& change, bool only_readable = false);

}  // namespace lumadrift::app
