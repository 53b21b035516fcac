/*
 * Loads MCP server rows and writes their OAuth state back to the tools table. A grant goes through
 * edit_mcp_config, which reads the live row, applies the token, runs the caller's change on the
 * parsed configuration and commits both together. An exception from that change leaves before the
 * commit.
 */
#include "app/src/mcp/token_store.h"

#include "app/src/db/tools.h"
#include "platform/base/time.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {

models::Tool DbMcpTokenStore::load(const std::string& server_id) { return db::get_tool(db_, server_id); }

models::Tool DbMcpTokenStore::save_grant(const std::string& server_id, const AuthTokenUpdate& token,
                                         const models::OAuthMetadata& metadata) {
  return edit_mcp_config(db_, server_id, token, [&](models::McpConfig& config) { config.oauth_metadata = metadata; });
}

models::Tool edit_mcp_config(const Database& db, const std::string& id, const AuthTokenUpdate& token,
                             const std::function<void(models::McpConfig&)>& change, bool only_readable) {
  {
    auto c = db.main().acquire();
    // Immediate takes SQLite's write lock before the SELECT, so no other writer can change config
    // between this read and the UPDATE below.
    sqlite::Transaction tx(*c, sqlite::Transaction::Mode::Immediate);
    auto st = c->query("SELECT name, config FROM tools WHERE id = ? AND deleted_at IS NULL", id);
    if (!st.step()) throw Error::format("Tool not found: {}", id);
    models::Tool row;
    row.id = id;
    row.name = st.get<std::string>(0);
    row.config = st.get<std::optional<std::string>>(1);
    st.reset();
    const std::string now = now_rfc3339();
    if (token.kind == AuthTokenUpdate::Kind::Set) {
      c->execute("UPDATE tools SET auth_token = ?, updated_at = ? WHERE id = ?", token.sealed, now, id);
    } else if (token.kind == AuthTokenUpdate::Kind::Clear) {
      c->execute("UPDATE tools SET auth_token = NULL, updated_at = ? WHERE id = ?", now, id);
    }
    auto config = row.parse_mcp_config();
    // With only_readable and a configuration that does not parse, config is left as stored, yet
    // the token change above is still committed.
    if (config || !only_readable) {
      models::McpConfig edited = config.value_or(models::McpConfig{});
      change(edited);
      c->execute("UPDATE tools SET config = ?, updated_at = ? WHERE id = ?", edited.to_json(), now, id);
    }
    tx.commit();
  }
  // Read after the commit, so the row may already carry a later writer's change.
  return db::get_tool(db, id);
}

}  // namespace lumadrift::app
