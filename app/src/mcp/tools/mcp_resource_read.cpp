/*
 * Reads one resource from a connected MCP server on the model's behalf. The arguments are parsed
 * by read() into a record that call() takes back; call() then screens the URI, finds the server in
 * the shared client map, sends the request and renders the result as text. Refused URIs, unknown
 * servers and failed requests end as llm::ToolError.
 */
#include "app/src/mcp/tools/mcp_resource_read.h"

#include <fmt/format.h>

#include "agent-core/src/tools/agent_tool.h"
#include "platform/log/logger.h"

namespace lumadrift::app {

namespace amcp = agent::mcp;
namespace tools = agent::tools;

namespace {

struct McpResourceReadArgs {
  std::string server;
  std::string uri;

  // Function-local statics are built once, on first use, and initialised thread-safely, so
  // parameters() and read() share one schema.
  static const tools::ArgSchema& schema() {
    static const tools::ArgField fields[] = {
        tools::arg<&McpResourceReadArgs::server>("server", "The MCP server name from the catalog"),
        tools::arg<&McpResourceReadArgs::uri>(
            "uri", "The resource URI (a listed URI, or a template with its variables filled in)")};
    static const tools::ArgSchema schema{
        "McpResourceReadArgs",
        fields,
        {.failure = "Invalid arguments: expected an object with the strings \"server\" and \"uri\""}};
    return schema;
  }
};

}  // namespace

// Returns a copy and leaves this tool unchanged; both share the same client map through clients_.
McpResourceReadTool McpResourceReadTool::with_spill_target(amcp::SpillTarget target) const {
  auto out = *this;
  out.spill_target_ = std::move(target);
  return out;
}

std::string McpResourceReadTool::description() const {
  return "Read an MCP resource by server name and URI. Resources (and URI templates to fill in) are listed per server in "
         "the mcp_schema catalog.";
}

llm::Json McpResourceReadTool::parameters() const { return tools::tool_parameters(McpResourceReadArgs::schema()); }

llm::ToolInput McpResourceReadTool::read(std::string arguments) const {
  return tools::read_tool_record<McpResourceReadArgs>(std::move(arguments));
}

std::string McpResourceReadTool::call(const llm::ToolInput& input, const runtime::CancellationToken& cancel) {
  const auto [server, uri] = tools::tool_record<McpResourceReadArgs>(input);
  // Screened before the server lookup, so a refused URI never reaches a server and is reported as
  // blocked even when the server name is unknown too.
  if (auto refusal = amcp::scan_resource_uri(uri))
    throw llm::ToolError(fmt::format("MCP resource read blocked: {}", *refusal));
  // clients_ must not be null here. The match is exact, including case.
  auto it = clients_->find(server);
  if (it == clients_->end()) {
    throw llm::ToolError(fmt::format("Unknown MCP server: {}. Check the servers listed in mcp_schema.", server));
  }
  const McpClientEntry& entry = it->second;
  LD_LOG_INFO("📚 [mcp_resource_read] Reading '{}' from server '{}'", uri, server);
  nlohmann::json result;
  try {
    result = amcp::read_resource_with_options(entry.peer, entry.handler, uri, entry.options, cancel);
  } catch (const amcp::RequestError& e) {
    if (e.kind() == amcp::RequestError::Kind::Timeout) {
      throw llm::ToolError(fmt::format("Reading '{}' from MCP server '{}' timed out after {} s without a response.",
                                       uri, server,
                                       std::chrono::duration_cast<std::chrono::seconds>(e.limit()).count()));
    }
    throw llm::ToolError(fmt::format("MCP resource read failed: {}", e.what()));
  }
  // Without with_spill_target the target is an empty optional, and rendering is called with that.
  return amcp::render_read_resource_result(result, spill_target_);
}

}  // namespace lumadrift::app
