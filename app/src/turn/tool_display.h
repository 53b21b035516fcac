#pragma once
// How a tool call is named in the user interface and in the stored steps. The model reaches MCP
// tools through the one tool "mcp_tool_use", whose input names the server and the tool; such a call
// is shown as "mcp__{server}__{tool}" and stored as "{server}/{tool}" with the inner arguments.

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace lumadrift::app {

// "{server}/{tool}" -> the name of the MCP server that offers it. Shared, read-only, fixed for the
// turn; may be empty. A bare tool name is never a key: it is always one of the program's own tools.
using McpToolServers = std::map<std::string, std::string, std::less<>>;

struct ToolDisplay {
  std::string stored_name;
  std::string display_name;
  std::string input;
};

// ASCII letters and digits kept, every other character "-", leading and trailing "-" removed.
std::string sanitize_server_name(std::string_view server_name);
// "mcp__{server}__{tool}" when the map names the tool's server; else the name unchanged.
std::string mcp_display_name(std::string_view tool_name, const McpToolServers& servers);
// "server/tool/..." -> "mcp__{server}__tool/..."; a name without "/" as mcp_display_name.
std::string mcp_display_name_from_stored(std::string_view stored_name, const McpToolServers& servers);
ToolDisplay resolve_tool_display(std::string_view tool_name, std::string_view input, const McpToolServers& servers);

}  // namespace lumadrift::app
