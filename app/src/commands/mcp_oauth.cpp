// The credential commands of an HTTP MCP server: the OAuth sign-in (start, then completion once the
// browser's redirect arrived), its status and revocation, and a static bearer token.
//
// The completion and the revocation hold the server's refresh lock while they write, so a token
// renewal running at the same time cannot interleave its writes with theirs.

#include <chrono>
#include <mutex>

#include "app/src/commands/answers.h"
#include "app/src/commands/handlers.h"
#include "app/src/db/tools.h"
#include "app/src/mcp/config_secrets.h"
#include "app/src/mcp/manager.h"
#include "app/src/mcp/oauth.h"
#include "app/src/mcp/token_store.h"
#include "app/src/models/json_value.h"
#include "app/src/models/tool.h"
#include "app/src/secrets/master_key.h"
#include "app/src/state/app_state.h"

namespace lumadrift::app::handlers {
namespace {

using models::McpConfig;

const Database& db(CommandCall& call) { return *call.state().db; }
McpConnectionManager& manager(CommandCall& call) { return *call.state().mcp_manager; }
// A missing map is reported as a failure, unlike in the deletion of a server, because a sign-in
// cannot go on without a place to keep its state.
PendingOAuthMap& pending(CommandCall& call) {
  if (!call.state().pending_oauth) call.fail_not_managed("pending_oauth");
  return *call.state().pending_oauth;
}

// Seconds since the Unix epoch, the unit in which token_expires_at is stored.
int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Runs `body` with only its own message as the error text (causes stay for logs).
template <typename F>
auto plain_message(F&& body) -> decltype(body()) {
  // Catches Error alone; exceptions of other types pass through unchanged.
  try {
    return body();
  } catch (const Error& e) {
    throw Error(e.message());
  }
}

}  // namespace

json start_mcp_oauth(CommandCall& call) {
  const auto id = call.arg<std::string>("serverId");
  return plain_message([&]() -> json {
    const models::Tool row = db::get_tool(db(call), id);
    auto config = row.parse_mcp_config();
    // The row is checked in full before the first request goes out, so an unsuitable server fails
    // without network traffic or an open listener.
    if (!config) throw Error("Invalid MCP config");
    if (config->transport != models::McpTransportType::Http) throw Error("OAuth is only supported for HTTP transport");
    if (!row.endpoint) throw Error("HTTP MCP server has no endpoint");
    // Opened because the client secret handed to choose_client below is stored sealed.
    open_config_secrets(*config, row.name);
    const http::Client client;
    auto discovery = mcp_oauth::discover(client, *row.endpoint);
    // A request refused for want of scope asked for more than the grant holds: ask for both.
    discovery.scopes =
        mcp_oauth::widened_scopes(discovery.scopes, manager(call).challenged_scopes(id),
                                  config->oauth_metadata ? config->oauth_metadata->scopes : std::nullopt);
    // The listener has to exist first: its redirect address goes into both the client registration
    // and the authorization request, and the later code exchange repeats it.
    auto callback = std::make_shared<mcp_oauth::CallbackServer>();
    const std::string redirect_uri = callback->redirect_uri();
    const auto registration = mcp_oauth::choose_client(client, discovery, redirect_uri, config->oauth_client_id,
                                                       config->oauth_client_secret, config->oauth_client_metadata_url);
    auto auth_state = mcp_oauth::start_authorization(discovery, redirect_uri, registration.client_id);
    // Discovery is moved in here because the two calls above still read it. auth_state is copied,
    // since the answer needs its address afterwards.
    auto flow = std::make_shared<PendingOAuthState>(
        PendingOAuthState{callback, auth_state, std::move(discovery), registration.client_id,
                          registration.client_secret, registration.secret_in_body});
    std::shared_ptr<PendingOAuthState> replaced;
    {
      // A server has one pending sign-in at most. The new flow takes the slot under the guard, and
      // the old listener is closed once the guard is gone.
      auto map = pending(call).write();
      auto& slot = (*map)[id];
      replaced = std::move(slot);
      slot = flow;
    }
    // The earlier flow's listener can no longer deliver anything.
    if (replaced && replaced->callback) replaced->callback->close();
    return models::to_json_value(answers::McpOAuthStart{auth_state.auth_url, redirect_uri});
  });
}

json complete_mcp_oauth(CommandCall& call) {
  const auto id = call.arg<std::string>("serverId");
  return plain_message([&]() -> json {
    std::shared_ptr<PendingOAuthState> flow;
    {
      auto map = pending(call).write();
      auto it = map->find(id);
      if (it == map->end()) throw Error("No pending OAuth for this server");
      // Taking the flow out of the map means that the long wait below holds no lock on it, and
      // that a second completion for the same server finds nothing. After a timeout or a failure
      // the sign-in has to be started again.
      flow = std::move(it->second);
      map->erase(it);
    }
    bool timed_out = false;
    auto delivered =
        flow->callback->wait(std::chrono::duration_cast<std::chrono::milliseconds>(mcp_oauth::kCallbackWait),
                             &timed_out);
    // Closed before the outcome is looked at, so the listener ends on the error paths too.
    flow->callback->close();
    if (!delivered) throw Error(timed_out ? "OAuth callback timeout" : "OAuth callback channel closed");
    const auto& [code, state] = *delivered;
    // Compared before the code is used, so a code that came with another sign-in's redirect is not
    // exchanged and stored for this server.
    if (state != flow->auth_state.csrf_state)
      throw Error("OAuth state mismatch: the redirect does not belong to this sign-in");
    const auto tokens =
        mcp_oauth::exchange_code(flow->auth_state.pkce_verifier, flow->discovery, flow->auth_state.redirect_uri,
                                 flow->client_id, flow->client_secret, code, flow->secret_in_body);
    // The client secret is sealed together with the tokens. The network exchange and the
    // encryption are both finished before the lock is taken, which keeps the locked part short.
    const std::string sealed = crypto::encrypt(
        mcp_oauth::grant_record(tokens.access_token, tokens.refresh_token, flow->client_secret, flow->secret_in_body));
    {
      // Held in a variable of its own declared before the lock, so the mutex outlives the lock
      // that is released first at the end of the block.
      auto lock_ptr = manager(call).refresh_lock(id);
      std::unique_lock lock(*lock_ptr);
      edit_mcp_config(db(call), id, AuthTokenUpdate::set(sealed), [&](McpConfig& config) {
        models::OAuthMetadata metadata;
        metadata.authorization_server_url = flow->discovery.authorization_server;
        metadata.client_id = flow->client_id;
        metadata.scopes = flow->discovery.scopes;
        // A lifetime of 3600 received at 1700000000 is stored as 1700003600. If the server names
        // no lifetime, the expiry stays unset.
        if (tokens.expires_in) metadata.token_expires_at = unix_now() + static_cast<int64_t>(*tokens.expires_in);
        metadata.token_endpoint = flow->discovery.token_endpoint;
        metadata.is_authorized = true;
        config.auth_type = models::McpAuthType::Oauth;
        config.oauth_metadata = std::move(metadata);
      });
    }
    manager(call).forget_scope_challenge(id);
    // Runs after the new grant is written, so a connection opened from now on reads the new token;
    // an existing one would go on with the old.
    manager(call).disconnect(id);
    return models::to_json_value(page_view(db::get_tool(db(call), id)));
  });
}

json check_mcp_oauth_status(CommandCall& call) {
  const auto id = call.arg<std::string>("serverId");
  return plain_message([&]() -> json {
    const models::Tool row = db::get_tool(db(call), id);
    const auto config = row.parse_mcp_config();
    answers::McpOAuthStatus status;
    if (config && config->oauth_metadata) {
      const auto& metadata = *config->oauth_metadata;
      // Needs both the stored token and the flag, so neither one left over alone counts as signed
      // in. Without metadata the status keeps its defaults.
      status.is_authorized = row.auth_token.has_value() && metadata.is_authorized;
      status.token_expires_at = metadata.token_expires_at;
    }
    return models::to_json_value(status);
  });
}

json revoke_mcp_oauth(CommandCall& call) {
  const auto id = call.arg<std::string>("serverId");
  return plain_message([&]() -> json {
    {
      // The same lock as in the completion. Without it a renewal already under way could write a
      // fresh token after the revocation had cleared the old one.
      auto lock_ptr = manager(call).refresh_lock(id);
      std::unique_lock lock(*lock_ptr);
      edit_mcp_config(
          db(call), id, AuthTokenUpdate::clear(),
          [](McpConfig& config) {
            // A server that holds a token but no sign-in data still loses the token; there is
            // merely nothing to change in its configuration.
            if (!config.oauth_metadata) return;
            config.oauth_metadata->token_expires_at.reset();
            // The client id, scopes and endpoints stay in the metadata; only the expiry and the
            // flag are reset.
            config.oauth_metadata->is_authorized = false;
          },
          true);
    }
    manager(call).disconnect(id);
    return nullptr;
  });
}

json set_mcp_bearer_token(CommandCall& call) {
  const auto id = call.arg<std::string>("serverId");
  const auto token = call.arg<std::string>("token");
  return plain_message([&]() -> json {
    // Stored in encrypted form, and before the disconnect: in the opposite order a reconnect in
    // between could pick up the old token.
    db::set_tool_auth_token(db(call), id, crypto::encrypt(token));
    manager(call).disconnect(id);
    return nullptr;
  });
}

}  // namespace lumadrift::app::handlers
