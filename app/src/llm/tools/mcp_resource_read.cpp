/*
 * Reads one resource from a connected MCP server on behalf of the model. call parses the
 * arguments, screens the URI, finds the server's entry in clients_, sends the request with that
 * entry's own options and returns the rendered result. Bad arguments, a refused URI, an unknown
 * server and a failed request are raised as ToolError with a text for the model.
 */
#include "app/src/llm/tools/mcp_resource_read.h"

#include <fmt/format.h>

#include "platform/base/json.h"
#include "platform/log/logger.h"

namespace lumadrift::app {

namespace amcp = agent::mcp;

// Works on a copy, so the tool it is called on keeps its own spill target.
McpResourceReadTool McpResourceReadTool::with_spill_target(amcp::SpillTarget target) const {
  auto out = *this;
  out.spill_target_ = std::move(target);
  return out;
}

std::string McpResourceReadTool::description() const {
  return "Read an MCP resource by server name and URI. Resources (and URI templates to fill in) are listed per server in "
         "the mcp_schema catalog.";
}

// The schema only tells the model what to send; call checks both strings again and ignores
// additional fields.
llm::Json McpResourceReadTool::parameters() const {
  return llm::Json{{"type", "object"},
              {"properties",
               {{"server", {{"type", "string"}, {"description", "The MCP server name from the catalog"}}},
                {"uri",
                 {{"type", "string"},
                  {"description", "The resource URI (a listed URI, or a template with its variables filled in)"}}}}},
              {"required", {"server", "uri"}}};
}

std::string McpResourceReadTool::call(const llm::ToolInput& input, const runtime::CancellationToken& cancel) {
  const std::string& arguments = input.text;
  // A repeated key takes its last value: with "uri" given as "a" and then "b", "b" is screened and
  // read.
  auto args = try_parse_json(arguments, DuplicateKeys::KeepLast);
  if (!args || !args->is_object() || !args->contains("server") || !(*args)["server"].is_string() || !args->contains("uri") ||
      !(*args)["uri"].is_string()) {
    throw llm::ToolError("Invalid arguments: expected an object with the strings \"server\" and \"uri\"");
  }
  const std::string server = (*args)["server"].get<std::string>();
  const std::string uri = (*args)["uri"].get<std::string>();
  // Comes before the server lookup and the request, so a refused URI is not sent to any server.
  if (auto refusal = amcp::scan_resource_uri(uri)) throw llm::ToolError(fmt::format("MCP resource read blocked: {}", *refusal));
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
    // A timeout gets its own text with the limit that was hit, cut to whole seconds: 1500 ms reads
    // "1 s".
    if (e.kind() == amcp::RequestError::Kind::Timeout) {
      throw llm::ToolError(fmt::format("Reading '{}' from MCP server '{}' timed out after {} s without a response.", uri, server,
                                       std::chrono::duration_cast<std::chrono::seconds>(e.limit()).count()));
    }
    throw llm::ToolError(fmt::format("MCP resource read failed: {}", e.what()));
  }
  return amcp::render_read_resource_result(result, spill_target_);
}

}  // namespace lumadrift::app
