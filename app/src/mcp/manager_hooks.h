#pragma once
// The connection manager's hooks into the program: a server's tool list changed, a server was
// deleted; and the ones the program installs.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumadrift::shell {
class AppHandle;
}

namespace lumadrift::app {

// A server announced that its tool list changed; `tools` is the new list.
struct McpToolsChanged {
  std::string server_id;
  std::string server_name;
  std::vector<nlohmann::json> tools;
  size_t tool_count() const { return tools.size(); }
};
using McpToolsChangedHook = std::function<void(const McpToolsChanged&)>;
// A server was deleted: its tool-definition mirror goes with it.
using McpServerRemovedHook = std::function<void(const std::string& server_id, const std::string& server_name)>;

// The hook the program installs: rewrites the server's tool-definition mirror below `mirror` and
// tells the page "mcp-tools-changed" with the server's id, name and tool count (also when the
// rewrite failed).
McpToolsChangedHook tools_changed_hook(const shell::AppHandle& app);
// The hook the program installs for a deleted server: removes its tool-definition mirror.
McpServerRemovedHook server_removed_hook(const shell::AppHandle& app);
McpToolsChangedHook tools_changed_hook(std::function<std::filesystem::path()> mirror,
                                       std::function<void(const std::string&, const nlohmann::json&)> emit);

}  // namespace lumadrift::app
