#pragma once
// Starting a session over a transport (the classic "initialize" handshake, or the stateless
// revision's "server/discover" with a fallback), and the streamable-HTTP connection of one server.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "agent-core/src/mcp/handler.h"
#include "platform/http/headers.h"
#include "platform/mcp/peer.h"
#include "platform/mcp/transport.h"

namespace lumadrift::agent::mcp {

// The longest wait for the server's answer to the classic start-up.
inline constexpr std::chrono::seconds kStartupLimit{30};
inline constexpr std::chrono::seconds kDiscoveryLimit{10};

using SessionHandle = std::shared_ptr<::lumadrift::mcp::Session>;

struct McpHttpConfig {
  std::string url;
  std::optional<std::string> auth_token;
  std::map<std::string, std::string> headers;
  bool prefer_2026_protocol = false;
  // Passed to the transport (HttpTransportConfig::on_auth_challenge).
  std::function<void(int status, const std::string& www_authenticate)> on_auth_challenge;
};

// Throws the protocol error of the start-up; the transport (and a child process) ends with it.
SessionHandle start_client_session(std::unique_ptr<::lumadrift::mcp::Transport> transport,
                                   const LumaDriftClientHandler& handler, bool discovery,
                                   const runtime::CancellationToken& token = {});

// The custom headers that can be sent: valid names, values without control characters but tab;
// of names equal but for case the later wins.
http::Headers usable_headers(const std::map<std::string, std::string>& headers);

// Throws Error "Failed to connect to MCP server via HTTP" over the start-up error.
SessionHandle connect_http_service(const McpHttpConfig& config, const LumaDriftClientHandler& handler,
                                   const runtime::CancellationToken& token = {});

}  // namespace lumadrift::agent::mcp
