#pragma once
// The per-server record of the MCP agent tools: everything needed to send requests to one connected
// server. Copies share the connection, the progress registry and the handler's state.

#include <string>

#include "agent-core/src/mcp/call.h"
#include "agent-core/src/mcp/handler.h"

namespace lumadrift::app {

struct McpClientEntry {
  std::string server_name;
  agent::mcp::PeerHandle peer;
  agent::mcp::McpCallOptions options;
  std::shared_ptr<agent::mcp::ProgressRegistry> progress;
  agent::mcp::LumaDriftClientHandler handler;
};

}  // namespace lumadrift::app
