#pragma once
// One live MCP connection per server id. The setup hook builds the manager empty and then gives it
// its token store, its elicitation prompter and its tools-changed hook; connections are opened on
// demand by the turns and the MCP commands.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "platform/http/client.h"

namespace lumadrift::shell {
class AppHandle;
}

namespace lumadrift::app {

// Where the manager keeps the OAuth grants of the servers it connects.
class McpTokenStore {
 public:
  virtual ~McpTokenStore() = default;
};

// Forwards a server's question (an elicitation) to the user and waits for the answer.
class McpElicitationPrompter {
 public:
  virtual ~McpElicitationPrompter() = default;
};

// A server announced that its tool list changed.
struct McpToolsChanged {
  std::string server_id;
  std::string server_name;
  size_t tool_count = 0;
};
using McpToolsChangedHook = std::function<void(const McpToolsChanged&)>;

class McpConnectionManager {
 public:
  McpConnectionManager() = default;
  McpConnectionManager(const McpConnectionManager&) = delete;
  McpConnectionManager& operator=(const McpConnectionManager&) = delete;

  void set_token_store(std::shared_ptr<McpTokenStore> store);
  void set_elicitation_prompter(std::shared_ptr<McpElicitationPrompter> prompter);
  void set_tools_changed_hook(McpToolsChangedHook hook);

  std::shared_ptr<McpTokenStore> token_store() const;
  std::shared_ptr<McpElicitationPrompter> elicitation_prompter() const;
  // Called by a connection when its server's tool list changed; nothing when no hook is set.
  void notify_tools_changed(const McpToolsChanged& change) const;
  // Closes and forgets the server's live connection (nothing when it has none).
  void disconnect(const std::string& server_id);

  const http::Client& http() const { return http_; }

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<McpTokenStore> token_store_;
  std::shared_ptr<McpElicitationPrompter> prompter_;
  McpToolsChangedHook tools_changed_;
  http::Client http_;
};

// The hook the program installs: tells the page "mcp-tools-changed" with the server's id, name and
// tool count.
McpToolsChangedHook tools_changed_hook(const shell::AppHandle& app);

}  // namespace lumadrift::app
