/*
 * Builds the callbacks that keep tool definitions on disk and the page in step with MCP servers.
 * The AppHandle overload only wires two lambdas into the general one, which syncs the mirror first
 * and then emits, so the page hears of a change after the disk was tried. Disk errors are logged
 * and go no further than the hook.
 */
#include "app/src/mcp/manager_hooks.h"

#include <nlohmann/json.hpp>

#include "app/src/mcp/exception_text.h"
#include "app/src/mcp/tool_mirror.h"
#include "app/src/storage/storage.h"
#include "platform/log/logger.h"
#include "platform/shell/base/app_handle.h"

namespace lumadrift::app {

McpToolsChangedHook tools_changed_hook(const shell::AppHandle& app) {
  const AppDirs dirs = AppDirs::from(app.paths());
  return tools_changed_hook([dirs] { return tool_definitions_dir(dirs); },
                            [app](const std::string& name, const nlohmann::json& payload) { app.emit(name, payload); });
}

McpServerRemovedHook server_removed_hook(const shell::AppHandle& app) {
  const AppDirs dirs = AppDirs::from(app.paths());
  // The directories are worked out once and captured by value, since the hook outlives this call.
  return [dirs](const std::string&, const std::string& server_name) {
    try {
      remove_tool_definitions(tool_definitions_dir(dirs), server_name);
    } catch (const std::exception& e) {
      LD_LOG_WARN("⚠️ Could not remove tool definitions of '{}': {}", server_name, chain_of(e));
    }
  };
}

McpToolsChangedHook tools_changed_hook(std::function<std::filesystem::path()> mirror,
                                       std::function<void(const std::string&, const nlohmann::json&)> emit) {
  return [mirror = std::move(mirror), emit = std::move(emit)](const McpToolsChanged& change) {
    try {
      sync_tool_definitions(mirror(), change.server_name, change.tools);
    } catch (const std::exception& e) {
      LD_LOG_WARN("⚠️ Could not rewrite tool definitions for '{}': {}", change.server_name, chain_of(e));
    }
    // Stands outside the try: a failed sync still gets here, and an exception from emit reaches
    // the caller.
    emit("mcp-tools-changed", nlohmann::json{{"server_id", change.server_id},
                                             {"server_name", change.server_name},
                                             {"tool_count", change.tool_count()}});
  };
}

}  // namespace lumadrift::app
