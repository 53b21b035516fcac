#include "app/src/mcp/manager.h"

#include <nlohmann/json.hpp>

#include "platform/shell/app_handle.h"

namespace lumadrift::app {

void McpConnectionManager::set_token_store(std::shared_ptr<McpTokenStore> store) {
  std::unique_lock lock(mutex_);
  token_store_ = std::move(store);
}

void McpConnectionManager::set_elicitation_prompter(std::shared_ptr<McpElicitationPrompter> prompter) {
  std::unique_lock lock(mutex_);
  prompter_ = std::move(prompter);
}

void McpConnectionManager::set_tools_changed_hook(McpToolsChangedHook hook) {
  std::unique_lock lock(mutex_);
  tools_changed_ = std::move(hook);
}

std::shared_ptr<McpTokenStore> McpConnectionManager::token_store() const {
  std::shared_lock lock(mutex_);
  return token_store_;
}

std::shared_ptr<McpElicitationPrompter> McpConnectionManager::elicitation_prompter() const {
  std::shared_lock lock(mutex_);
  return prompter_;
}

void McpConnectionManager::notify_tools_changed(const McpToolsChanged& change) const {
  McpToolsChangedHook hook;
  {
    std::shared_lock lock(mutex_);
    hook = tools_changed_;
  }
  if (hook) hook(change);
}

void McpConnectionManager::disconnect(const std::string&) {}

McpToolsChangedHook tools_changed_hook(const shell::AppHandle& app) {
  return [app](const McpToolsChanged& change) {
    app.emit("mcp-tools-changed", nlohmann::json{{"server_id", change.server_id},
                                                 {"server_name", change.server_name},
                                                 {"tool_count", change.tool_count}});
  };
}

}  // namespace lumadrift::app
