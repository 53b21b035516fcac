/*
 * Keeps the live MCP sessions in one map, keyed by server id and, when given, conversation scope.
 * A request for a server reuses its cached session after listing the tools again, or connects anew
 * under a per-key lock, with at most one OAuth refresh on the way. connect_multiple runs many such
 * attempts in parallel within a limit; servers that fail on their own are marked and later tried
 * in the background. Attempts run on detached tasks that use the manager, so its destructor waits
 * for their count to reach zero. Records are copies that share a session, which ends with its last
 * copy.
 */
#include "app/src/mcp/manager.h"

#include <algorithm>
#include <condition_variable>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/mcp/listing.h"
#include "agent-core/src/policy/path_policy.h"
#include "app/src/mcp/auth_error.h"
#include "app/src/mcp/config_secrets.h"
#include "app/src/mcp/exception_text.h"
#include "app/src/mcp/oauth.h"
#include "app/src/mcp/stdio_command.h"
#include "platform/base/debug_quote.h"
#include "platform/log/logger.h"
#include "platform/mcp/http_transport.h"
#include "platform/runtime/runtime.h"

namespace lumadrift::app {

using nlohmann::json;
namespace amcp = agent::mcp;
using models::McpConfig;
using models::McpTransportType;
using models::Tool;

namespace {

constexpr const char* kAppVersion = "0.12.0";

std::string optional_debug(const std::optional<std::string>& value) {
  return value ? fmt::format("Some({})", debug_quote(*value)) : "None";
}

// The task behind ListChangedSink: list the tools again and replace them in the cached record.
void refresh_tools_after_change(const std::string& key, const std::string& server_id, const std::string& server_name,
                                const std::shared_ptr<McpConnectionManager::Connections>& connections,
                                const McpToolsChangedHook& hook) {
  // The peer is copied out, so the listing below runs without the lock and a slow server does not
  // block the other users of the map.
  amcp::PeerHandle peer;
  {
    std::shared_lock lock(connections->mutex);
    auto it = connections->map.find(key);
    if (it == connections->map.end()) return;
    peer = it->second.peer;
  }
  amcp::ToolListing listed;
  try {
    listed = amcp::list_all_tools_bounded(peer, server_name);
  } catch (const std::exception& e) {
    LD_LOG_WARN("⚠️ Re-listing tools for '{}' after list_changed failed: {}", server_name, chain_of(e));
    return;
  }
  std::vector<json> tools = std::move(listed.tools);
  const size_t count = tools.size();
  // Passes a copy of the tools, because the hook below still needs the vector itself.
  auto listing = connections->shared_listing(server_id, tools);
  {
    std::unique_lock lock(connections->mutex);
    // Looked up again, since the connection may have been dropped during the listing; in that case
    // the hook is not told either.
    auto it = connections->map.find(key);
    if (it == connections->map.end()) return;
    it->second.tools = std::move(listing);
    it->second.tools_left_out = listed.left_out;
  }
  LD_LOG_INFO("🔄 MCP server '{}' tool list refreshed: {} tool(s)", server_name, count);
  if (hook) hook(McpToolsChanged{server_id, server_name, std::move(tools)});
}

// Holds the connections weakly: a handler that was given this sink is itself stored in a
// connection record, and a strong pointer could keep the map alive through its own entries.
class ListChangedSink final : public amcp::McpNotificationSink {
 public:
  ListChangedSink(std::string key, std::string id, std::string name,
                  std::weak_ptr<McpConnectionManager::Connections> connections, McpToolsChangedHook hook)
      : key_(std::move(key)),
        id_(std::move(id)),
        name_(std::move(name)),
        connections_(std::move(connections)),
        hook_(std::move(hook)) {}

  void tools_list_changed() override {
    auto connections = connections_.lock();
    if (!connections) return;
    // Lists on a separate task, so the notification returns at once. The task has copies of what
    // it needs and does not touch the sink, which may be gone by then.
    runtime::spawn([key = key_, id = id_, name = name_, connections, hook = hook_] {
      refresh_tools_after_change(key, id, name, connections, hook);
    }).detach();
  }

 private:
  std::string key_, id_, name_;
  std::weak_ptr<McpConnectionManager::Connections> connections_;
  McpToolsChangedHook hook_;
};

}  // namespace

// Lays the row's settings over the defaults of McpCallOptions; an unset field keeps its default. A
// call timeout of 0 lifts both limits. With 60 and a maximum of 0 the 60 s timeout stays and the
// total limit goes.
amcp::McpCallOptions call_options_for(const std::optional<McpConfig>& config) {
  amcp::McpCallOptions options;
  if (!config) return options;
  if (config->tool_call_timeout_secs) {
    if (*config->tool_call_timeout_secs == 0) {
      options.timeout.reset();
      options.max_total_timeout.reset();
    } else {
      options.timeout = std::chrono::seconds(*config->tool_call_timeout_secs);
    }
  }
  // Needs a call timeout: after a 0 above, a configured maximum duration is ignored as well.
  if (options.timeout && config->max_tool_call_duration_secs) {
    if (*config->max_tool_call_duration_secs == 0)
      options.max_total_timeout.reset();
    else
      options.max_total_timeout = std::chrono::seconds(*config->max_tool_call_duration_secs);
  }
  if (config->reset_timeout_on_progress) options.reset_timeout_on_progress = *config->reset_timeout_on_progress;
  return options;
}

// Returns the resources first and the templates second, the order in which callers unpack them.
// Failures are logged and give empty lists, so they do not fail the connection.
std::pair<std::vector<json>, std::vector<json>> list_resources_for(const amcp::PeerHandle& peer,
                                                                   const std::string& server_name,
                                                                   const runtime::CancellationToken& token) {
  if (!amcp::supports_resources(peer)) return {};
  // Both listings are optional and run side by side, each with its own short limit: a server that
  // never answers one costs a few seconds and keeps its tools.
  auto templates_task = runtime::spawn_blocking([peer, server_name, token] {
    // Caught inside the task, so that join below returns a list instead of passing the exception
    // on.
    try {
      return amcp::list_all_resource_templates_bounded(peer, server_name, token, amcp::kOptionalListPageLimit);
    } catch (const std::exception& e) {
      LD_LOG_DEBUG("Listing resource templates of '{}' failed: {}", server_name, chain_of(e));
    }
    return std::vector<json>();
  });
  std::vector<json> resources;
  try {
    resources = amcp::list_all_resources_bounded(peer, server_name, token, amcp::kOptionalListPageLimit);
  } catch (const std::exception& e) {
    LD_LOG_WARN("⚠️ Listing resources of '{}' failed: {}", server_name, chain_of(e));
  }
  // join waits for the second listing, so the whole step lasts about as long as the slower of the
  // two.
  return {std::move(resources), templates_task.join()};
}

// ---------------------------------------------------------------------------------------------------
// The manager

McpConnectionManager::McpConnectionManager(McpManagerParts parts)
    : token_store_(std::move(parts.token_store)),
      prompter_(std::move(parts.prompter)),
      tools_changed_(std::move(parts.tools_changed)),
      server_removed_(std::move(parts.server_removed)),
      connections_(std::make_shared<Connections>()),
      roots_mutex_(std::make_shared<std::mutex>()),
      roots_(std::make_shared<std::map<std::string, std::filesystem::path>>()) {}

// Gives equal listings of one server a single shared vector: two conversations whose server
// reports the same tools hold the same pointer. A changed listing gets a new vector, and holders
// of the old one keep it unchanged.
McpToolListing McpConnectionManager::Connections::shared_listing(const std::string& server_id,
                                                                 std::vector<json> tools) {
  std::lock_guard lock(listings_mutex);
  auto& slot = listings[server_id];
  // The locked pointer keeps the old listing alive while it is compared.
  if (auto held = slot.lock(); held && *held == tools) return held;
  auto fresh = std::make_shared<const std::vector<json>>(std::move(tools));
  // Set before the sweep below, which would otherwise remove this slot as expired.
  slot = fresh;
  // Listings nobody holds any more are forgotten along the way.
  std::erase_if(listings, [](const auto& entry) { return entry.second.expired(); });
  return fresh;
}

// The tasks capture `this`, so the members must outlive them. Cancelling comes first, or the wait
// could last as long as a background attempt does.
McpConnectionManager::~McpConnectionManager() {
  // Attempts that connect_multiple left behind were cancelled; they end soon after.
  shutdown_.cancel();
  std::unique_lock lock(attempts_mutex_);
  attempts_cv_.wait(lock, [&] { return attempts_ == 0; });
}

void McpConnectionManager::set_server_root(const std::string& server_id, std::optional<std::filesystem::path> folder) {
  set_server_root(server_id, std::string(), std::move(folder));
}

void McpConnectionManager::set_server_root(const std::string& server_id, const std::string& scope,
                                           std::optional<std::filesystem::path> folder) {
  const std::string key = connection_key(server_id, scope);
  {
    std::lock_guard lock(*roots_mutex_);
    auto it = roots_->find(key);
    // Nothing to do when there is no entry and no folder, or when the entry equals the folder.
    // Past this test, an empty folder means that an entry exists, which the erase below relies on.
    const bool same = it == roots_->end() ? !folder : folder && it->second == *folder;
    if (same) return;
    if (folder)
      (*roots_)[key] = *folder;
    else
      roots_->erase(it);
  }
  // A live connection hears of the change and asks for its roots again.
  amcp::PeerHandle peer;
  {
    std::shared_lock lock(connections_->mutex);
    if (auto it = connections_->map.find(key); it != connections_->map.end()) peer = it->second.peer;
  }
  // There is no peer when the server has no connection under this key; the stored root is then
  // read when a later session asks for its roots.
  if (!peer || peer->is_closed()) return;
  // Sent from its own task, so the caller does not wait for the server's transport.
  runtime::spawn_blocking([peer] {
    try {
      peer->notify("notifications/roots/list_changed", nlohmann::json());
    } catch (const std::exception& e) {
      LD_LOG_DEBUG("Could not tell an MCP server that its roots changed: {}", e.what());
    }
  }).detach();
}

// Server "s1" in conversation "c9" gets "s1", the separator and "c9"; without a scope the key is
// the bare id. disconnect and disconnect_scope rely on this form to match by prefix and by suffix.
std::string McpConnectionManager::connection_key(const std::string& server_id, const std::string& scope) {
  // The unit separator never appears in a row id, so a scoped key cannot equal another server's key.
  return scope.empty() ? server_id : server_id + '\x1f' + scope;
}

std::shared_ptr<McpTokenStore> McpConnectionManager::token_store() const { return token_store_; }

std::shared_ptr<McpElicitationPrompter> McpConnectionManager::elicitation_prompter() const { return prompter_; }

void McpConnectionManager::notify_server_removed(const std::string& server_id, const std::string& server_name) const {
  if (server_removed_) server_removed_(server_id, server_name);
}

void McpConnectionManager::notify_tools_changed(const McpToolsChanged& change) const {
  if (tools_changed_) tools_changed_(change);
}

std::optional<McpServerConnection> McpConnectionManager::cached(const std::string& server_id) const {
  return cached(server_id, std::string());
}

// Hands out a copy made under the lock. It shares the session, so it stays usable after the entry
// has left the map.
std::optional<McpServerConnection> McpConnectionManager::cached(const std::string& server_id,
                                                                const std::string& scope) const {
  std::shared_lock lock(connections_->mutex);
  auto it = connections_->map.find(connection_key(server_id, scope));
  if (it == connections_->map.end()) return std::nullopt;
  return it->second;
}

// The record is moved to a variable outside the locked block, so a session that ends with it ends
// after the lock is released.
void McpConnectionManager::forget(const std::string& key) {
  std::optional<McpServerConnection> removed;
  {
    std::unique_lock lock(connections_->mutex);
    auto it = connections_->map.find(key);
    if (it == connections_->map.end()) return;
    removed = std::move(it->second);
    connections_->map.erase(it);
  }
  // Logs the server part only; without a separator find returns npos and the whole key is taken.
  LD_LOG_INFO("🔌 Disconnected from MCP server: {}", key.substr(0, key.find('\x1f')));
}

void McpConnectionManager::disconnect(const std::string& server_id) {
  // Closed outside the lock: the last copy of a session ends its process or HTTP session.
  std::vector<McpServerConnection> removed;
  {
    std::unique_lock lock(connections_->mutex);
    const std::string scoped_prefix = server_id + '\x1f';
    // The map is sorted and the separator sorts before printable characters, so a server's keys
    // lie together: "s1", then "s1" with its scopes, then "s10", where the walk stops.
    for (auto it = connections_->map.lower_bound(server_id); it != connections_->map.end();) {
      if (it->first != server_id && it->first.compare(0, scoped_prefix.size(), scoped_prefix) != 0) break;
      removed.push_back(std::move(it->second));
      it = connections_->map.erase(it);
    }
  }
  {
    // Changed or removed: its next turn tries it afresh.
    std::lock_guard lock(unanswered_mutex_);
    unanswered_.erase(server_id);
  }
  // Comes after the mark is cleared, so a server that never connected is also tried afresh.
  if (removed.empty()) return;
  LD_LOG_INFO("🔌 Disconnected from MCP server: {}", server_id);
}

bool McpConnectionManager::unanswered(const std::string& server_id) const {
  std::lock_guard lock(unanswered_mutex_);
  return unanswered_.contains(server_id);
}

// Retries a server without holding up the caller. Success is not reported back: the session lands
// in the cache, where the next turn finds it.
void McpConnectionManager::connect_in_background(const Tool& row, const std::string& scope) {
  const std::string key = connection_key(row.id, scope);
  {
    std::lock_guard lock(unanswered_mutex_);
    // One background attempt per key; a second call while the first is running returns here.
    if (!background_.insert(key).second) return;
  }
  {
    // Counted before the task is spawned, so the destructor cannot see zero while a task is about
    // to start.
    std::lock_guard lock(attempts_mutex_);
    ++attempts_;
  }
  LD_LOG_INFO("🔌 MCP server '{}' is connecting in the background", row.name);
  // The token descends from shutdown_ and not from the calling turn, so the attempt outlives that
  // turn and ends with the manager.
  runtime::spawn([this, row, scope, key, token = shutdown_.child()] {
    bool answered = false;
    try {
      get_or_connect_scoped(row, scope, token);
      answered = true;
      LD_LOG_INFO("✅ MCP server '{}' answered; the next turn has it", row.name);
    } catch (const std::exception& e) {
      LD_LOG_WARN("⚠️ MCP server '{}' still does not connect: {}", row.name, as_error(e).chain());
    }
    {
      std::lock_guard lock(unanswered_mutex_);
      background_.erase(key);
      // The mark is kept per server while background_ is kept per key, so success in one
      // conversation clears the server for the others too.
      if (answered) unanswered_.erase(row.id);
    }
    // Has to stay the last step: once the count is zero the destructor may finish, and the members
    // are gone.
    std::lock_guard lock(attempts_mutex_);
    --attempts_;
    attempts_cv_.notify_all();
  }).detach();
}

void McpConnectionManager::disconnect_scope(const std::string& scope) {
  // Connections without a scope belong to no single conversation and are left alone here.
  if (scope.empty()) return;
  const std::string suffix = '\x1f' + scope;
  std::vector<McpServerConnection> removed;
  {
    std::unique_lock lock(connections_->mutex);
    for (auto it = connections_->map.begin(); it != connections_->map.end();) {
      // The suffix starts with the separator, so scope "c1" does not match a key whose scope is
      // "xc1". Keys sort by server first, which is why the whole map is walked.
      if (it->first.ends_with(suffix)) {
        removed.push_back(std::move(it->second));
        it = connections_->map.erase(it);
      } else {
        ++it;
      }
    }
  }
  {
    // Done even when no connection was open, since a root can be set before the first connection.
    std::lock_guard lock(*roots_mutex_);
    std::erase_if(*roots_, [&](const auto& entry) { return entry.first.ends_with(suffix); });
  }
  if (!removed.empty()) LD_LOG_INFO("🔌 Closed {} MCP connection(s) of a deleted conversation", removed.size());
}

// Drops what has been unused for the limit, then the least recently used until the cap holds. Only
// the map's copy goes: a caller that still holds a record keeps its session.
void McpConnectionManager::close_idle(std::chrono::steady_clock::time_point now) {
  // Closed outside the lock, as in disconnect.
  std::vector<McpServerConnection> removed;
  {
    std::unique_lock lock(connections_->mutex);
    auto& map = connections_->map;
    std::erase_if(map, [&](auto& entry) {
      // An entry idle for exactly the limit is closed as well.
      if (now - entry.second.last_used < kIdleConnectionLimit) return false;
      removed.push_back(std::move(entry.second));
      return true;
    });
    // Each round removes one entry, so with three too many the three oldest go.
    while (map.size() > kMaxOpenConnections) {
      auto oldest = std::min_element(map.begin(), map.end(), [](const auto& a, const auto& b) {
        return a.second.last_used < b.second.last_used;
      });
      removed.push_back(std::move(oldest->second));
      map.erase(oldest);
    }
  }
  if (!removed.empty()) LD_LOG_INFO("🔌 Closed {} idle MCP connection(s)", removed.size());
}

size_t McpConnectionManager::open_connections() const {
  std::shared_lock lock(connections_->mutex);
  return connections_->map.size();
}

// Gives every caller with the same key the same mutex. locks_mutex_ guards only this lookup, so
// connecting to one server does not block another.
std::shared_ptr<std::timed_mutex> McpConnectionManager::connect_lock(const std::string& key) {
  std::lock_guard lock(locks_mutex_);
  auto& slot = connect_locks_[key];
  if (!slot) slot = std::make_shared<std::timed_mutex>();
  return slot;
}

amcp::LumaDriftClientHandler McpConnectionManager::handler_for(const Tool& row) {
  return handler_for(row, std::string());
}

// Builds the client side of a session: how it reports changes, names its roots and asks the user.
// The roots callback holds shared pointers and not `this`, so it stays valid in a handler that
// outlives the manager.
amcp::LumaDriftClientHandler McpConnectionManager::handler_for(const Tool& row, const std::string& scope) {
  const std::string key = connection_key(row.id, scope);
  auto sink = std::make_shared<ListChangedSink>(key, row.id, row.name, connections_, tools_changed_);
  auto roots_mutex = roots_mutex_;
  auto roots = roots_;
  std::vector<std::filesystem::path> configured;
  std::optional<std::filesystem::path> working_folder;
  if (auto config = row.parse_mcp_config(); config && config->transport == McpTransportType::Stdio) {
    configured = configured_folders(*config);
    // Where the process starts (stdio_command): its configured folder, else the home folder.
    std::error_code ec;
    if (config->cwd)
      working_folder = std::filesystem::absolute(*config->cwd, ec);
    else
      working_folder = agent::path_policy::home_dir();
  }
  auto handler = amcp::LumaDriftClientHandler(row.name, sink)
                     .with_client_version(kAppVersion)
                     .with_roots([roots_mutex, roots, key, configured] {
                       std::vector<std::filesystem::path> out;
                       {
                         // Read on each request, so a folder changed through set_server_root shows
                         // without a new connection. The chosen folder comes first, the configured
                         // ones after it.
                         std::lock_guard lock(*roots_mutex);
                         if (auto it = roots->find(key); it != roots->end()) out.push_back(it->second);
                       }
                       // Looked at when asked: a folder made after the start-up counts.
                       for (const auto& folder : configured) {
                         std::error_code ec;
                         if (std::filesystem::is_directory(folder, ec)) out.push_back(folder);
                       }
                       return out;
                     });
  if (working_folder) handler = handler.with_working_folder(*working_folder);
  if (!scope.empty()) handler = handler.with_conversation(scope);
  if (prompter_) {
    std::shared_ptr<std::atomic<size_t>> waiting;
    {
      std::lock_guard lock(locks_mutex_);
      // The counter belongs to the server and not to the key, so handlers of different
      // conversations and of later reconnects count their waiting questions together.
      auto& slot = waiting_elicitations_[row.id];
      if (!slot) slot = std::make_shared<std::atomic<size_t>>(0);
      waiting = slot;
    }
    handler = handler.with_elicitation(prompter_, waiting);
  }
  return handler;
}

amcp::SessionHandle McpConnectionManager::connect_http(const amcp::LumaDriftClientHandler& handler,
                                                       const std::optional<std::string>& auth_token,
                                                       const std::string& endpoint,
                                                       const std::optional<std::map<std::string, std::string>>& headers,
                                                       bool discovery, const runtime::CancellationToken& token,
                                                       const std::string& server_id) {
  // The endpoint is redacted for the log because a URL can carry credentials.
  LD_LOG_INFO("🌐 Connecting via HTTP to: {}", mcp::redact_url(endpoint));
  amcp::McpHttpConfig config{endpoint, auth_token, headers.value_or(std::map<std::string, std::string>{}), discovery};
  if (!server_id.empty()) {
    // Whichever request the server refuses, the scope its challenge names is what the next sign-in
    // asks for: a refusal without a credential (401) or for want of scope (403 insufficient_scope).
    config.on_auth_challenge = [challenges = std::weak_ptr(scope_challenges_), server_id](int status,
                                                                                          const std::string& value) {
      mcp_oauth::WwwAuthenticateParams params;
      try {
        params = mcp_oauth::parse_www_authenticate({{"WWW-Authenticate", value}});
      } catch (const Error&) {
        // A challenge that cannot be parsed records nothing, and the request's own failure is
        // reported in the usual way.
        return;
      }
      // A 401 that names a scope is recorded; a 403 is recorded only with insufficient_scope;
      // other statuses and challenges without a scope are passed over.
      if (!params.scope || (status == 403 && params.error != "insufficient_scope") || (status != 401 && status != 403))
        return;
      auto shared = challenges.lock();
      if (!shared) return;
      std::lock_guard lock(shared->mutex);
      // Replaces the scopes of an earlier challenge instead of adding to them.
      shared->by_server[server_id] = mcp_oauth::split_scopes(*params.scope);
    };
  }
  return amcp::connect_http_service(config, handler, token);
}

// Connects, lists the tools and lets the session go on return. Nothing enters the cache, and
// without a sink or prompter the handler neither follows changes nor asks the user.
std::vector<json> McpConnectionManager::test_stdio_connection(const McpConfig& config) {
  LD_LOG_INFO("🧪 Testing STDIO connection: {}",
              config.command ? fmt::format("Some({})", debug_quote(masked_command(*config.command)))
                             : std::string("None"));
  auto handler = amcp::LumaDriftClientHandler(config.command.value_or(""), nullptr).with_client_version(kAppVersion);
  auto session = connect_stdio(config, handler);
  auto tools = amcp::list_all_tools_bounded(session->peer(), handler.server_name()).tools;
  LD_LOG_INFO("✅ STDIO test successful: found {} tools", tools.size());
  return tools;
}

// Sends neither a token nor custom headers. It also passes no server id, so a challenge met here
// leaves no scopes behind for a later sign-in.
std::vector<json> McpConnectionManager::test_http_connection(const std::string& endpoint) {
  LD_LOG_INFO("🧪 Testing HTTP connection to: {}", mcp::redact_url(endpoint));
  auto handler = amcp::LumaDriftClientHandler(endpoint, nullptr).with_client_version(kAppVersion);
  auto session = connect_http(handler, std::nullopt, endpoint, std::nullopt, false);
  auto tools = amcp::list_all_tools_bounded(session->peer(), handler.server_name()).tools;
  LD_LOG_INFO("✅ HTTP test successful: found {} tools", tools.size());
  return tools;
}

McpServerConnection McpConnectionManager::get_or_connect(const Tool& row, const runtime::CancellationToken& token) {
  return get_or_connect_scoped(row, std::string(), token);
}

// Goes from cheap to costly: a cached session that still answers, a session another caller has
// just made, a new connection.
McpServerConnection McpConnectionManager::get_or_connect_scoped(const Tool& row, const std::string& scope,
                                                                const runtime::CancellationToken& token) {
  const std::string key = connection_key(row.id, scope);
  // Runs before the lookup, so a session past its idle limit is replaced and not revived.
  close_idle();
  if (auto copy = cached(row.id, scope)) {
    copy->last_used = std::chrono::steady_clock::now();
    try {
      // Listing again brings the tools up to date and also proves that the session still answers;
      // a failure is taken as stale and leads to a reconnect.
      auto listed = amcp::list_all_tools_bounded(copy->peer, row.name, token);
      copy->tools = connections_->shared_listing(row.id, std::move(listed.tools));
      copy->tools_left_out = listed.left_out;
      std::tie(copy->resources, copy->resource_templates) = list_resources_for(copy->peer, row.name, token);
      {
        std::unique_lock lock(connections_->mutex);
        // Written back only after the listings, so the new last_used does not reach the map for a
        // session that failed.
        connections_->map[key] = *copy;
      }
      return *copy;
    } catch (const std::exception& e) {
      LD_LOG_WARN("⚠️ Cached connection for '{}' is stale, reconnecting: {}", row.name, e.what());
      forget(key);
    }
  }
  // One attempt per server at a time: a second caller waits and then shares the new connection.
  auto lock_ptr = connect_lock(key);
  // Taken in slices of 100 ms, so a cancelled caller stops waiting soon instead of blocking until
  // the other attempt ends.
  std::unique_lock lock(*lock_ptr, std::defer_lock);
  // Bounds the wait for the other attempt only; the connection made below is not covered by it.
  const auto until = std::chrono::steady_clock::now() + kConnectLimit;
  while (!lock.try_lock_for(std::chrono::milliseconds(100))) {
    if (token.is_cancelled()) throw Error(fmt::format("Connecting to MCP server '{}' was abandoned", row.name));
    if (std::chrono::steady_clock::now() >= until) {
      throw Error(fmt::format("Timed out waiting for another connection attempt to MCP server '{}'", row.name));
    }
  }
  // Whoever held the lock may have connected meanwhile. That record is new, so it is returned
  // without another listing.
  if (auto fresh = cached(row.id, scope)) return *fresh;
  return connect(row, scope, token);
}

// Wraps connect_once with at most one token refresh: ahead of time when the token is about to
// expire, or after a rejection. A server without OAuth state gets a single plain attempt.
McpServerConnection McpConnectionManager::connect(const Tool& row, const std::string& scope,
                                                  const runtime::CancellationToken& token) {
  auto state = oauth_state(row);
  if (!state) return connect_once(row, scope, token);
  Tool working = row;
  bool refreshed = false;
  if (expires_soon(state->second.token_expires_at) && state->first.refresh_token) {
    // Set before the outcome is known, so a failed early refresh also rules out the second one
    // below.
    refreshed = true;
    auto outcome = refresh_oauth(working, std::nullopt);
    if (auto* updated = std::get_if<Tool>(&outcome)) {
      working = *updated;
    } else {
      auto& failure = std::get<OAuthRefreshError>(outcome);
      // Only a lost grant ends the attempt here. After any other refresh failure the old token is
      // still tried, as it may not have expired yet.
      if (failure.kind == OAuthRefreshError::Kind::NeedsReauth) throw needs_auth_error(working, failure.message);
      LD_LOG_WARN("⚠️ Proactive OAuth refresh for '{}' failed: {}", working.name, failure.message);
    }
  }
  try {
    return connect_once(working, scope, token);
  } catch (const std::exception& e) {
    Error first = as_error(e);
    // Passes the first error on when a refresh has been tried already or when the failure has
    // nothing to do with credentials.
    if (refreshed || !is_auth_error(first)) throw first;
    auto again = oauth_state(working);
    if (!again || !again->first.refresh_token) throw first;
    LD_LOG_INFO("🔐 MCP server '{}' rejected the stored token; refreshing once", working.name);
    // Names the rejected token, which the early refresh above could not do, as nothing had been
    // refused at that point.
    auto outcome = refresh_oauth(working, again->first.access_token);
    if (auto* updated = std::get_if<Tool>(&outcome)) return connect_once(*updated, scope, token);
    auto& failure = std::get<OAuthRefreshError>(outcome);
    if (failure.kind == OAuthRefreshError::Kind::NeedsReauth) throw needs_auth_error(working, failure.message);
    // Keeps the original rejection and adds the refresh failure to it, so the log shows both.
    throw first.context("OAuth token refresh failed: " + failure.message);
  }
}

// One attempt from the stored row to a cached record. The session is local until the record is
// complete, so an exception on the way leaves no entry in the map.
McpServerConnection McpConnectionManager::connect_once(const Tool& row, const std::string& scope,
                                                       const runtime::CancellationToken& token) {
  auto config = row.parse_mcp_config();
  // Opens the secrets in this local copy only; the record below keeps the row with its values as
  // stored.
  if (config) open_config_secrets(*config, row.name);
  // A row without a configuration counts as HTTP and needs just an endpoint.
  const McpTransportType transport = config ? config->transport : McpTransportType::Http;
  LD_LOG_INFO("🔌 Connecting to MCP server: {} (transport: {})", row.name, models::debug_name(transport));
  amcp::SessionHandle session;
  std::optional<amcp::LumaDriftClientHandler> handler;
  if (transport == McpTransportType::Stdio) {
    if (!config) throw Error("STDIO transport requires a config");
    handler = handler_for(row, scope);
    session = connect_stdio(*config, *handler, token);
  } else {
    if (!row.endpoint) throw Error("HTTP transport requires an endpoint URL");
    auto auth = get_http_auth_header(row);
    // Logs whether a token is present and how many headers there are, not their values.
    LD_LOG_DEBUG("🔐 HTTP auth for {}: {}, custom headers: {}", row.name, auth ? "token present" : "none",
                 config && config->headers ? config->headers->size() : 0);
    handler = handler_for(row, scope);
    session = connect_http(*handler, auth, *row.endpoint, config ? config->headers : std::nullopt,
                           config && config->prefer_2026_protocol.value_or(false), token, row.id);
  }
  const auto& peer = session->peer();
  if (auto info = peer->server_info()) {
    std::optional<std::string> name;
    // The server chooses what it sends here, so the type is checked before the name is read as a
    // string.
    if (info->contains("serverInfo") && (*info)["serverInfo"].contains("name") &&
        (*info)["serverInfo"]["name"].is_string()) {
      name = (*info)["serverInfo"]["name"].get<std::string>();
    }
    LD_LOG_INFO("✅ Connected to MCP server: {} (protocol {})", optional_debug(name), peer->protocol_version());
  } else {
    LD_LOG_INFO("✅ Connected to MCP server (no server info available)");
  }
  auto [tools, left_out] = amcp::list_all_tools_bounded(peer, row.name, token);
  LD_LOG_INFO("📦 Found {} tools from MCP server {}", tools.size(), row.name);
  for (const auto& t : tools) {
    std::optional<std::string> description;
    if (t.contains("description") && t["description"].is_string()) description = t["description"].get<std::string>();
    LD_LOG_INFO("   - {}: {}", t.value("name", std::string()), optional_debug(description));
  }
  McpServerConnection record;
  record.tool = row;
  record.tools = connections_->shared_listing(row.id, std::move(tools));
  record.tools_left_out = left_out;
  record.call_options = call_options_for(config);
  record.peer = peer;
  std::tie(record.resources, record.resource_templates) = list_resources_for(peer, row.name, token);
  record.service = std::move(session);
  record.handler = handler;
  // The last look before the record is published: a caller that has given up must not leave a
  // connection behind that nobody asked for.
  if (token.is_cancelled()) throw Error(fmt::format("Connecting to MCP server '{}' was abandoned", row.name));
  record.last_used = std::chrono::steady_clock::now();
  {
    std::unique_lock lock(connections_->mutex);
    connections_->map[connection_key(row.id, scope)] = record;
  }
  // The new entry may exceed the cap. It has the newest last_used, so older connections go first.
  close_idle();
  return record;
}

// The attempts of connect_multiple report here, so that its wait ends on whichever comes first:
// every attempt done, the limit, or a stop. Attempts still running then are cancelled and left to
// end on their own.
struct McpConnectionManager::ConnectOutcomes {
  using Outcome = std::variant<McpServerConnection, Error>;

  std::mutex mutex;
  std::condition_variable cv;
  // One slot per row, in row order; an empty one means that its attempt has not reported.
  std::vector<std::optional<Outcome>> slots;
  size_t done = 0;

  explicit ConnectOutcomes(size_t rows) : slots(rows) {}

  // The attempts hold this object through a shared pointer, so a report that comes after the wait
  // has ended still has a place to go.
  void report(size_t slot, Outcome outcome) {
    {
      std::lock_guard lock(mutex);
      slots[slot] = std::move(outcome);
      ++done;
    }
    cv.notify_all();
  }

  // The slots as they are once every attempt is done, the limit passed or `cancel` fired.
  std::vector<std::optional<Outcome>> wait(std::chrono::nanoseconds limit, const runtime::CancellationToken& cancel) {
    auto wake = cancel.on_cancel([this] {
      // Takes the mutex before notifying, so the wake cannot fall between the waiter's test and
      // its sleep and be lost.
      std::lock_guard lock(mutex);
      cv.notify_all();
    });
    std::unique_lock lock(mutex);
    // Without rows, done equals the slot count at once and there is no wait.
    cv.wait_until(lock, std::chrono::steady_clock::now() + limit,
                  [&] { return done == slots.size() || cancel.is_cancelled(); });
    // Returns a copy, so late reports change the shared slots but not what the caller is reading.
    return slots;
  }
};

namespace {

using ConnectSlot = std::optional<std::variant<McpServerConnection, Error>>;

// The rows' outcomes as connected servers and failures. `unanswered_now` is told of each server
// that failed on its own (not for a stop, not for want of sign-in): it is not waited for again.
ConnectedServers gather_outcomes(const std::vector<Tool>& rows, const std::vector<bool>& skipped,
                                 std::vector<ConnectSlot>& slots, std::vector<runtime::CancellationToken>& tokens,
                                 bool stopped, std::chrono::nanoseconds limit,
                                 const std::function<void(const std::string&)>& unanswered_now) {
  ConnectedServers out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (skipped[i]) {
      // The last two values say that this is not a sign-in failure and that the server is being
      // connected in the background.
      out.failed.push_back(ConnectFailure{
          rows[i].id, rows[i].name,
          fmt::format("MCP server '{}' has not answered since its last attempt failed; it is connecting in the "
                      "background",
                      rows[i].name),
          false, true});
      continue;
    }
    auto fail = [&](const Error& error) {
      const std::string text = error.chain();
      LD_LOG_WARN("⚠️ Failed to connect to MCP server {}: {}", rows[i].name, text);
      const bool auth = is_auth_error(error);
      // A server that asks for sign-in did answer, so it is not marked; the same goes for attempts
      // ended by a stop.
      if (!stopped && !auth) unanswered_now(rows[i].id);
      out.failed.push_back(ConnectFailure{rows[i].id, rows[i].name, text, auth});
    };
    // After a stop, an attempt that failed failed for the stop: it is told as abandoned, however far
    // it had got.
    if (!slots[i] || (stopped && std::holds_alternative<Error>(*slots[i]))) {
      // Stops an attempt that is still running, so it does not go on for a result that nobody
      // collects.
      tokens[i].cancel();
      fail(Error(stopped ? fmt::format("Connecting to MCP server '{}' was abandoned", rows[i].name)
                         : fmt::format("Timed out connecting to MCP server after {} s",
                                       std::chrono::duration_cast<std::chrono::seconds>(limit).count())));
      continue;
    }
    if (auto* error = std::get_if<Error>(&*slots[i])) {
      fail(*error);
      continue;
    }
    auto& connection = std::get<McpServerConnection>(*slots[i]);
    // Taken before the record is moved from, which would leave its listing pointer empty.
    auto tools = connection.tools;
    out.connected.emplace_back(std::move(connection), std::move(tools));
  }
  return out;
}

}  // namespace

// Returns one flag per row. A marked server that still has a cached session for this scope is not
// skipped, because its connection can be tried at little cost.
std::vector<bool> McpConnectionManager::defer_unanswered(const std::vector<Tool>& rows, const std::string& scope) {
  // A server that did not answer last time costs this turn nothing: it connects in the background.
  std::vector<bool> skipped(rows.size(), false);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!unanswered(rows[i].id) || cached(rows[i].id, scope)) continue;
    skipped[i] = true;
    connect_in_background(rows[i], scope);
  }
  return skipped;
}

void McpConnectionManager::start_attempt(const Tool& row, const std::string& scope,
                                         const runtime::CancellationToken& token,
                                         const std::shared_ptr<ConnectOutcomes>& outcomes, size_t slot) {
  {
    std::lock_guard lock(attempts_mutex_);
    ++attempts_;
  }
  runtime::spawn([this, row, token, scope, outcomes, slot] {
    // A placeholder, since the outcome is declared before the try; both ways out of the block
    // replace it.
    std::variant<McpServerConnection, Error> outcome = Error("");
    try {
      outcome = get_or_connect_scoped(row, scope, token);
    } catch (const std::exception& e) {
      outcome = as_error(e);
    }
    // Failures are reported like successes. An attempt that did not report would hold the wait
    // until its limit.
    outcomes->report(slot, std::move(outcome));
    // Notified under the lock: the destructor cannot finish before this task is done with it.
    std::lock_guard lock(attempts_mutex_);
    --attempts_;
    attempts_cv_.notify_all();
  }).detach();
}

// Connects the rows in parallel and returns when they are done, when the limit has passed or when
// `cancel` fires. A failing server lands in `failed` and does not affect the others.
ConnectedServers McpConnectionManager::connect_multiple(const std::vector<Tool>& rows, std::chrono::nanoseconds limit,
                                                        const std::string& scope,
                                                        const runtime::CancellationToken& cancel) {
  auto outcomes = std::make_shared<ConnectOutcomes>(rows.size());
  std::vector<runtime::CancellationToken> tokens;
  // A token per row: cancelling the parent stops them all, while a single late attempt can be
  // stopped alone.
  for (size_t i = 0; i < rows.size(); ++i) tokens.push_back(cancel.child());
  const std::vector<bool> skipped = defer_unanswered(rows, scope);
  // Skipped rows will not report, so they count as done from the start: with 3 rows and 1 skipped
  // it begins at 1 and two reports end the wait. Set before any attempt starts, so it needs no
  // lock.
  outcomes->done = static_cast<size_t>(std::count(skipped.begin(), skipped.end(), true));
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!skipped[i]) start_attempt(rows[i], scope, tokens[i], outcomes, i);
  }
  std::vector<ConnectSlot> slots = outcomes->wait(limit, cancel);
  // The stop is read once, after the wait, so all rows are judged by the same state.
  return gather_outcomes(rows, skipped, slots, tokens, cancel.is_cancelled(), limit, [this](const std::string& id) {
    std::lock_guard lock(unanswered_mutex_);
    // The mark makes defer_unanswered skip this server next time, until a background attempt
    // succeeds or disconnect clears it.
    unanswered_.insert(id);
  });
}

}  // namespace lumadrift::app
