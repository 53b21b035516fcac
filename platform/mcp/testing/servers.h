#pragma once
// Test servers: the npm MCP servers pinned in deps/package.json, and scripted fakes for faults.

#include <optional>
#include <string>
#include <vector>

#include "platform/mcp/stdio_transport.h"

namespace lumadrift::mcp::testing {

// The source tree the tests were built from.
std::string source_dir();
// The node program, found on PATH.
std::string node_program();
// A stdio command with the caller's PATH and HOME.
StdioCommand node_command(std::vector<std::string> args);
// @modelcontextprotocol/server-everything over stdio.
StdioCommand everything_stdio();
// A fake from platform/mcp/testing/fakes by name ("hang", "flood", ...), with extra arguments.
StdioCommand fake(const std::string& name, std::vector<std::string> args = {});

// A node server started on a free loopback port; stopped (its process group killed) on destruction.
class NodeHttpServer {
 public:
  // `args` after the node program; `port_env` names the variable the server reads its port from.
  NodeHttpServer(const std::vector<std::string>& args, const std::string& port_env, const std::string& path);
  ~NodeHttpServer();
  NodeHttpServer(const NodeHttpServer&) = delete;
  NodeHttpServer& operator=(const NodeHttpServer&) = delete;
  const std::string& url() const { return url_; }

 private:
  int pid_ = -1;
  std::string url_;
};

// server-everything's streamable-HTTP mode at "/mcp".
std::unique_ptr<NodeHttpServer> everything_http();
// The stateless-revision server written with the v2 server SDK (fakes/stateless_server.mjs).
std::unique_ptr<NodeHttpServer> stateless_http();

}  // namespace lumadrift::mcp::testing
