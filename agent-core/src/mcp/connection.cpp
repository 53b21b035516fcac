#include "agent-core/src/mcp/connection.h"

#include "agent-core/src/web_fetch/url_guard.h"
#include "platform/http/client.h"
#include "platform/mcp/http_transport.h"
#include "platform/runtime/runtime.h"

namespace lumadrift::agent::mcp {

namespace proto = ::lumadrift::mcp;

SessionHandle start_client_session(std::unique_ptr<proto::Transport> transport, const LumaDriftClientHandler& handler,
                                   bool discovery, const runtime::CancellationToken& token) {
  auto peer = proto::Peer::create(std::move(transport), handler.protocol_handler());
  auto session = std::make_shared<proto::Session>(peer);
  peer->start();
  // A stop during the start-up ends the connection: a write that waits for a server that does not
  // read ends with it. Closed from a task of its own, so the stop never waits on the transport.
  auto stop = token.on_cancel([weak = std::weak_ptr<proto::Peer>(peer)] {
    if (auto held = weak.lock()) runtime::spawn_blocking([held] { held->close(); }).detach();
  });
  bool started = false;
  if (discovery) {
    try {
      peer->discover(proto::kProtocol2026, kDiscoveryLimit, token);
      started = true;
    } catch (const proto::RequestError& e) {
      const bool fallback = e.kind() == proto::RequestError::Kind::Timeout ||
                            e.kind() == proto::RequestError::Kind::Server ||
                            e.kind() == proto::RequestError::Kind::UnexpectedResponse;
      if (!fallback) throw;
    }
  }
  if (!started) peer->initialize(token, kStartupLimit);
  prepare_client_peer(*peer);
  start_subscriptions(peer, handler, token);
  return session;
}

http::Headers usable_headers(const std::map<std::string, std::string>& headers) {
  auto valid_name = [](const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
      if (std::isalnum(c)) continue;
      if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) return false;
    }
    return true;
  };
  auto valid_value = [](const std::string& value) {
    for (unsigned char c : value)
      if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
  };
  http::Headers out;
  for (const auto& [name, value] : headers) {
    if (!valid_name(name) || !valid_value(value)) continue;
    // Captured by name: the clang that clang-tidy uses (14) cannot capture a structured binding.
    std::erase_if(out, [&name = name](const auto& h) { return http::header_name_equals(h.first, name); });
    out.emplace_back(name, value);
  }
  return out;
}

SessionHandle connect_http_service(const McpHttpConfig& config, const LumaDriftClientHandler& handler,
                                   const runtime::CancellationToken& token) {
  return with_context("Failed to connect to MCP server via HTTP", [&] {
    http::ClientOptions options;
    options.user_agent = "LumaDrift/0.1";
    // Event streams stay quiet for long stretches; the request time limits bound the waits.
    options.idle_timeout = std::chrono::hours(1);
    proto::HttpTransportConfig transport_config;
    transport_config.url = config.url;
    transport_config.bearer_token = config.auth_token;
    transport_config.server_name = proto::redact_url(config.url);
    transport_config.on_auth_challenge = config.on_auth_challenge;
    transport_config.headers = usable_headers(config.headers);
    // A server the user configured at a local address may send its clients to local addresses; a
    // remote one may not lead them into this machine's network.
    if (!web::names_local_destination(config.url)) {
      transport_config.allow_redirect_address = [](const sockaddr& address) {
        return !web::is_private_socket_address(address);
      };
    }
    auto transport =
        std::make_unique<proto::HttpTransport>(std::move(transport_config), http::Client(std::move(options)));
    return start_client_session(std::move(transport), handler, config.prefer_2026_protocol, token);
  });
}

}  // namespace lumadrift::agent::mcp
