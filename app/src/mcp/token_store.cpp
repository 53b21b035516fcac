#include "app/src/mcp/token_store.h"

#include "app/src/db/tools.h"
#include "platform/base/time.h"

namespace lumadrift::app {

models::Tool DbMcpTokenStore::load(const std::string& server_id) { return db::get_tool(db_, server_id); }

models::Tool DbMcpTokenStore::save_grant(const std::string& server_id, const AuthTokenUpdate& token,
                                         const models::OAuthMetadata& metadata) {
  if (token.kind == AuthTokenUpdate::Kind::Set) db::set_tool_auth_token(db_, server_id, token.sealed);
  if (token.kind == AuthTokenUpdate::Kind::Clear) db::set_tool_auth_token(db_, server_id, std::nullopt);
  models::Tool row = db::get_tool(db_, server_id);
  models::McpConfig config = row.parse_mcp_config().value_or(models::McpConfig{});
  config.oauth_metadata = metadata;
  db_.main().execute("UPDATE tools SET config = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL", config.to_json(),
                     now_rfc3339(), server_id);
  return db::get_tool(db_, server_id);
}

}  // namespace lumadrift::app
