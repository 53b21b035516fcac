#pragma once
// One live MCP connection per server id. The manager is built with its token store, its elicitation
// prompter and the program's hooks, none of which change afterwards; connections are opened on
// demand by the turns and the MCP commands.
//
// A cached connection is reused after a bounded tool listing shows it alive. A new connection is
// made under the server's connect lock, so two first connects share one connection (never two
// processes), within a time limit, with an OAuth refresh before it (a grant about to expire) or
// once after it (a rejected token).
//
// A turn connects its servers in the scope of its conversation: each conversation gets its own
// connection to a server, whose "roots/list" answers with that conversation's folder and the folders
// the server's own configuration names (configured_folders), so one conversation's folder never
// reaches a server on behalf of another. The unscoped connection (the MCP commands) offers the
// configured folders and the one set_server_root gave. disconnect(id) ends every connection of the
// server.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/src/mcp/call.h"
#include "agent-core/src/mcp/connection.h"
#include "agent-core/src/mcp/elicitation.h"
#include "agent-core/src/mcp/handler.h"
#include "agent-core/src/mcp/listing.h"
#include "app/src/mcp/manager_hooks.h"
#include "app/src/mcp/oauth_grants.h"
#include "app/src/models/tool.h"
#include "platform/http/client.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::app {

using McpElicitationPrompter = agent::mcp::McpElicitationPrompter;

// A server's tool listing. Equal listings of one server share one copy, whichever conversations'
// connections hold them: a large listing costs its memory once, not once per conversation.
using McpToolListing = std::shared_ptr<const std::vector<nlohmann::json>>;

// The live connection of one server. Copies share the running session.
struct McpServerConnection {
  models::Tool tool;
  McpToolListing tools = std::make_shared<const std::vector<nlohmann::json>>();
  // The server's tools its last listing left out, and why (shown on the server's card).
  agent::mcp::ToolsLeftOut tools_left_out;
  std::vector<nlohmann::json> resources;
  std::vector<nlohmann::json> resource_templates;
  agent::mcp::McpCallOptions call_options;
  agent::mcp::PeerHandle peer;
  agent::mcp::SessionHandle service;
  std::optional<agent::mcp::LumaDriftClientHandler> handler;
  // When a turn or a command last took the connection: idle ones are closed, the oldest first.
  std::chrono::steady_clock::time_point last_used = std::chrono::steady_clock::now();
};

struct ConnectFailure {
  std::string server_id;
  std::string server_name;
  std::string error;
  bool auth_required = false;
  // Not waited for: its last attempt failed, and a new one runs in the background.
  bool connecting = false;
};

struct ConnectedServers {
  std::vector<std::pair<McpServerConnection, McpToolListing>> connected;
  std::vector<ConnectFailure> failed;
};

// Time bounds of connecting: one attempt (start-up and listings), and the wait of connect_multiple.
inline constexpr std::chrono::seconds kConnectLimit{60};
// A connection nobody took for this long is closed when the manager is next asked for one.
inline constexpr std::chrono::minutes kIdleConnectionLimit{30};
// The most connections kept open at once; beyond it the one unused the longest is closed.
inline constexpr size_t kMaxOpenConnections = 32;

// What a manager is built with: where it keeps OAuth grants, who answers a server's questions, and
// the program's hooks. Each may be left out: no token renewal, no questions, nobody told.
struct McpManagerParts {
  std::shared_ptr<McpTokenStore> token_store;
  std::shared_ptr<McpElicitationPrompter> prompter;
  McpToolsChangedHook tools_changed;
  McpServerRemovedHook server_removed;
};

class McpConnectionManager {
 public:
  explicit McpConnectionManager(McpManagerParts parts = {});
  ~McpConnectionManager();
  McpConnectionManager(const McpConnectionManager&) = delete;
  McpConnectionManager& operator=(const McpConnectionManager&) = delete;

  // The folder offered to the server in "roots/list" beside its configured folders, on the unscoped
  // connection or, with a scope, on that conversation's connection only. A live connection is sent
  // "notifications/roots/list_changed" when the folder changes.
  void set_server_root(const std::string& server_id, std::optional<std::filesystem::path> folder);
  void set_server_root(const std::string& server_id, const std::string& scope,
                       std::optional<std::filesystem::path> folder);

  std::shared_ptr<McpTokenStore> token_store() const;
  std::shared_ptr<McpElicitationPrompter> elicitation_prompter() const;
  // Calls the installed hook (nothing when no hook is set).
  void notify_tools_changed(const McpToolsChanged& change) const;
  // Calls the installed server-removed hook (nothing when none is set).
  void notify_server_removed(const std::string& server_id, const std::string& server_name) const;

  // Throws Error.
  McpServerConnection get_or_connect(const models::Tool& row, const runtime::CancellationToken& token = {});
  // The connection of the server in a conversation's scope (an empty scope: the unscoped one).
  McpServerConnection get_or_connect_scoped(const models::Tool& row, const std::string& scope,
                                            const runtime::CancellationToken& token = {});
  // Connects the rows side by side within `limit`. A cancelled `cancel` (the turn was stopped) ends
  // every attempt and returns at once: the rows not yet connected are reported as failed.
  // A server whose last attempt failed (a silent one: no answer within its limits) is not waited
  // for again: it is reported as `connecting` at once while a new attempt runs in the background,
  // and the first turn after it answers finds its connection ready.
  ConnectedServers connect_multiple(const std::vector<models::Tool>& rows,
                                    std::chrono::nanoseconds limit = kConnectLimit, const std::string& scope = {},
                                    const runtime::CancellationToken& cancel = {});
  // Closes and forgets every live connection of the server, scoped ones included (nothing when it
  // has none).
  void disconnect(const std::string& server_id);
  // Closes and forgets every connection made in the scope of a conversation (it was deleted), and
  // the roots set for it.
  void disconnect_scope(const std::string& scope);
  // Closes the connections unused since before `now - kIdleConnectionLimit`, and the oldest beyond
  // kMaxOpenConnections. Called whenever a connection is asked for.
  void close_idle(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  size_t open_connections() const;
  // The cached record, if any (no liveness check).
  std::optional<McpServerConnection> cached(const std::string& server_id) const;
  std::optional<McpServerConnection> cached(const std::string& server_id, const std::string& scope) const;
  // The map key of a server's connection in a scope.
  static std::string connection_key(const std::string& server_id, const std::string& scope);

  agent::mcp::SessionHandle connect_stdio(const models::McpConfig& config,
                                          const agent::mcp::LumaDriftClientHandler& handler,
                                          const runtime::CancellationToken& token = {});
  agent::mcp::SessionHandle connect_http(const agent::mcp::LumaDriftClientHandler& handler,
                                         const std::optional<std::string>& auth_token, const std::string& endpoint,
                                         const std::optional<std::map<std::string, std::string>>& headers,
                                         bool discovery, const runtime::CancellationToken& token = {},
                                         const std::string& server_id = {});
  std::vector<nlohmann::json> test_stdio_connection(const models::McpConfig& config);
  // A temporary connection to an unsaved endpoint (no headers, no credential), closed before return.
  std::vector<nlohmann::json> test_http_connection(const std::string& endpoint);

  agent::mcp::LumaDriftClientHandler handler_for(const models::Tool& row);
  agent::mcp::LumaDriftClientHandler handler_for(const models::Tool& row, const std::string& scope);
  std::optional<std::pair<StoredGrant, models::OAuthMetadata>> oauth_state(const models::Tool& row) const;
  std::optional<std::string> get_http_auth_header(const models::Tool& row) const;
  std::variant<models::Tool, OAuthRefreshError> refresh_oauth(const models::Tool& row,
                                                              const std::optional<std::string>& rejected_token);
  std::shared_ptr<std::timed_mutex> refresh_lock(const std::string& server_id);
  // The scopes a server last asked for when it refused a request of this program for want of
  // scope (a "WWW-Authenticate" with error "insufficient_scope"); the next sign-in asks for them.
  void note_scope_challenge(const std::string& server_id, std::vector<std::string> scopes);
  std::vector<std::string> challenged_scopes(const std::string& server_id) const;
  void forget_scope_challenge(const std::string& server_id);
  static bool expires_soon(const std::optional<int64_t>& token_expires_at);
  static Error needs_auth_error(const models::Tool& row, const std::string& reason);

  const http::Client& http() const { return http_; }

  // The connection map, shared with the tool-list change tasks.
  struct Connections {
    std::shared_mutex mutex;
    std::map<std::string, McpServerConnection> map;
    // The listing of a server that its connections share, by server id (held while one uses it).
    std::mutex listings_mutex;
    std::map<std::string, std::weak_ptr<const std::vector<nlohmann::json>>> listings;
    // `tools` as the shared copy: the one held already when it is equal, else a new one.
    McpToolListing shared_listing(const std::string& server_id, std::vector<nlohmann::json> tools);
  };

 private:
  McpServerConnection connect(const models::Tool& row, const std::string& scope,
                              const runtime::CancellationToken& token);
  McpServerConnection connect_once(const models::Tool& row, const std::string& scope,
                                   const runtime::CancellationToken& token);
  std::shared_ptr<std::timed_mutex> connect_lock(const std::string& key);
  // Drops one stale connection (one key, not the server's others).
  void forget(const std::string& key);

  const std::shared_ptr<McpTokenStore> token_store_;
  const std::shared_ptr<McpElicitationPrompter> prompter_;
  const McpToolsChangedHook tools_changed_;
  const McpServerRemovedHook server_removed_;
  std::shared_ptr<Connections> connections_;
  std::shared_ptr<std::mutex> roots_mutex_;
  std::shared_ptr<std::map<std::string, std::filesystem::path>> roots_;
  std::mutex locks_mutex_;
  std::map<std::string, std::shared_ptr<std::timed_mutex>> refresh_locks_;
  std::map<std::string, std::shared_ptr<std::timed_mutex>> connect_locks_;
  std::map<std::string, std::shared_ptr<std::atomic<size_t>>> waiting_elicitations_;
  struct ScopeChallenges {
    mutable std::mutex mutex;
    std::map<std::string, std::vector<std::string>> by_server;
  };
  // Shared with the transports' challenge callbacks, which may outlive the manager.
  std::shared_ptr<ScopeChallenges> scope_challenges_ = std::make_shared<ScopeChallenges>();
  http::Client http_;
  // Starts an attempt for the row in the background unless one runs already for its key.
  void connect_in_background(const models::Tool& row, const std::string& scope);
  bool unanswered(const std::string& server_id) const;
  // connect_multiple's steps: the rows left to background attempts (by position), and one row's
  // attempt, which reports to its slot of the outcomes.
  struct ConnectOutcomes;
  std::vector<bool> defer_unanswered(const std::vector<models::Tool>& rows, const std::string& scope);
  void start_attempt(const models::Tool& row, const std::string& scope, const runtime::CancellationToken& token,
                     const std::shared_ptr<ConnectOutcomes>& outcomes, size_t slot);

  // Connection attempts of connect_multiple still running; the destructor waits for them.
  std::mutex attempts_mutex_;
  std::condition_variable attempts_cv_;
  size_t attempts_ = 0;
  // Servers (by id) whose last attempt failed, and the keys with a background attempt running;
  // the background attempts end with the manager.
  mutable std::mutex unanswered_mutex_;
  std::set<std::string> unanswered_;
  std::set<std::string> background_;
  runtime::CancellationToken shutdown_;
};

// Resources and resource templates of a connected server; never fails (a failed listing is empty).
std::pair<std::vector<nlohmann::json>, std::vector<nlohmann::json>> list_resources_for(
    const agent::mcp::PeerHandle& peer, const std::string& server_name, const runtime::CancellationToken& token = {});
// The per-call limits of a server's configuration (defaults without one).
agent::mcp::McpCallOptions call_options_for(const std::optional<models::McpConfig>& config);

}  // namespace lumadrift::app
