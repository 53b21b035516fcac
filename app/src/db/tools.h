#pragma once
// What the tool store writes when the MCP commands create or change a server row. Built inside the
// core, never read from JSON. The store operations of the tools (namespace db) live in tools.cpp.

#include <optional>
#include <string>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/models/tool.h"
#include "platform/sqlite/forward.h"

namespace lumadrift::app::models {

struct CreateToolRequest {
  std::string name;
  std::string type;  // "builtin" or "mcp"
  std::optional<std::string> endpoint;
  std::optional<std::string> config;  // McpConfig JSON text, stored as given
  std::optional<std::string> description;
  bool is_enabled = true;
};

}  // namespace lumadrift::app::models

namespace lumadrift::app::db {

// The credential is stored as its caller's ciphertext.
models::Tool create_tool(const Database& db, const models::CreateToolRequest& req);

// Throws "Tool not found: {id}" when no live row has the id.
models::Tool get_tool(const Database& db, const std::string& id);
std::vector<models::Tool> get_tools_by_ids(const Database& db, const std::vector<std::string>& ids);
std::vector<models::Tool> list_tools(const Database& db);
std::vector<models::Tool> list_tools_by_type(const Database& db, const std::string& type);
std::vector<models::Tool> list_enabled_tools_by_type(const Database& db, const std::string& type);
models::Tool update_tool(const Database& db, const std::string& id, const models::CreateToolRequest& req);
std::vector<models::Tool> set_all_tools_enabled(const Database& db, const std::string& type, bool enabled);
models::Tool toggle_tool_enabled(const Database& db, const std::string& id);
void set_tool_auth_token(const Database& db, const std::string& id, const std::optional<std::string>& auth_token);
void delete_tool(const Database& db, const std::string& id);
models::Tool row_to_tool(const sqlite::Statement& row);

}  // namespace lumadrift::app::db
