#pragma once
// The MCP servers of one chat turn: the turn's server ids get the turn's working folder as their
// root, are connected at once in the conversation's scope, and the connected ones are offered to the
// model through "mcp_schema" (catalog and mirrored definitions), "mcp_tool_use" (one entry per
// callable tool) and "mcp_resource_read" (servers with resources). Servers that need sign-in are
// announced ("mcp-auth-required"), the connected ones too ("mcp-servers-connected", with the tools
// each one's listing left out). Nothing here
// fails the turn: every failure is logged and the turn goes on with fewer MCP tools.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/src/permission/types.h"
#include "app/src/agent/agent_config.h"
#include "app/src/db/database.h"
#include "app/src/events/event_emitter.h"
#include "app/src/mcp/manager.h"
#include "app/src/mcp/tools/mcp_tool_use.h"
#include "app/src/permission/permission_gate.h"
#include "app/src/turn/tool_display.h"

namespace lumadrift::app::chat {

struct McpLoadResult {
  std::vector<std::pair<McpToolListing, McpClientEntry>> clients;
  std::vector<std::pair<std::string, std::string>> needs_sign_in;  // id, name
  std::vector<std::string> unreachable;
  std::vector<std::string> unreachable_ids;
  McpToolServers tool_servers;
  std::map<std::string, std::string> server_ids_by_name;
  // By server id: the connected servers whose listing left tools out.
  std::map<std::string, agent::mcp::ToolsLeftOut> tools_left_out;
  std::map<std::string, agent::permission::McpToolHints> tool_hints;
  std::map<std::string, std::pair<std::vector<nlohmann::json>, std::vector<nlohmann::json>>> resources_by_server;
};

// Connects the enabled MCP rows among `ids` in the conversation's scope; none when nothing
// connected and nothing failed (no rows, a store error, no enabled MCP row).
// A cancelled `cancel` (the turn was stopped) ends the connecting at once.
std::optional<McpLoadResult> load_mcp_tools_by_ids(McpConnectionManager& manager, const Database& db,
                                                   const std::vector<std::string>& ids, const std::string& scope,
                                                   const runtime::CancellationToken& cancel = {});

// "mcp-tool-progress" for each progress report of a running call.
McpProgressNotifier mcp_progress_notifier(EventEmitter emit, std::string conversation_id);
// Drops the server's connections and then tells "mcp-auth-required", on a task of its own; names
// not in the map are ignored.
McpAuthFailureNotifier mcp_auth_failure_notifier(EventEmitter emit, std::string conversation_id,
                                                 std::shared_ptr<McpConnectionManager> manager,
                                                 std::map<std::string, std::string> server_ids_by_name);

struct McpTurnInput {
  std::string conversation_id;
  std::vector<std::string> tool_ids;
  std::optional<std::filesystem::path> root;             // working folder, else the scratch folder
  std::filesystem::path definitions_dir;                 // the tool-definition mirror
  std::optional<std::filesystem::path> tool_output_dir;  // spill target of binary resources
  std::shared_ptr<McpConnectionManager> manager;
  EventEmitter emit;
  std::shared_ptr<McpHintsMap> hints;  // the gate's table; may be null
  runtime::CancellationToken cancel;   // the turn's stop
};

// Configures the turn's MCP tools on `config`; returns the turn's tool -> server table.
McpToolServers configure_mcp_turn(const Database& db, const McpTurnInput& input, AgentConfig& config);

}  // namespace lumadrift::app::chat
