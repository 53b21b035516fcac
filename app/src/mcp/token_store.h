#pragma once
// The MCP token store over the database: OAuth grants live on the MCP server rows.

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

}  // namespace lumadrift::app
