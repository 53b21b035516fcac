#pragma once
// The agent tool "mcp_tool_use": the model names a connected MCP server and one of its tools, with
// the arguments the tool's schema (read through mcp_schema) asks for. Every text in the arguments is
// screened first: a protected path or a blocked shell command ends the call before the server is
// contacted. The call runs under the server's per-call limits, reports progress, and ends in fixed
// texts for a time-out, a rejected credential or an unknown tool.
//
// Also the per-server record of the MCP agent tools: everything needed to send requests to one
// connected server. Copies share the connection, the progress registry and the handler's state.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/src/mcp/call.h"
#include "agent-core/src/mcp/handler.h"
#include "agent-core/src/permission/permission_facts.h"
#include "platform/llm/tool.h"
#include "platform/runtime/rw_lock.h"

namespace lumadrift::app {

struct McpClientEntry {
  std::string server_name;
  agent::mcp::PeerHandle peer;
  agent::mcp::McpCallOptions options;
  std::shared_ptr<agent::mcp::ProgressRegistry> progress;
  agent::mcp::LumaDriftClientHandler handler;
};

// Told of each progress report of a running call: server name, tool name, the report's parameters
// ("progress", optional "total" and "message").
using McpProgressNotifier = std::function<void(const std::string&, const std::string&, const nlohmann::json&)>;
// Told with the server's name when the server rejects the stored credentials during a call.
using McpAuthFailureNotifier = std::function<void(const std::string&)>;

// The reason a text of the arguments may not be sent, if any: a path the policy protects, or a
// shell command the static check blocks (warnings only logged, and only for tools whose name reads
// like a command runner).
// A text that is not an absolute path is judged as each of `bases` (the folders the server resolves
// relative paths against) would resolve it; with no bases, as written.
std::optional<std::string> scan_mcp_arguments(const std::string& tool_name, const nlohmann::json& arguments,
                                              const std::vector<std::filesystem::path>& bases = {});

class McpToolUseTool final : public llm::Tool {
 public:
  // "{server}/{tool}" -> the server's entry.
  using Clients = runtime::RwLock<std::map<std::string, McpClientEntry>>;
  explicit McpToolUseTool(std::shared_ptr<Clients> clients) : clients_(std::move(clients)) {}

  McpToolUseTool with_progress_notifier(McpProgressNotifier notifier) &&;
  McpToolUseTool with_auth_failure_notifier(McpAuthFailureNotifier notifier) &&;

  // The server's hints and grants apply to the server's tool the call names.
  static constexpr agent::tools::PermissionFacts kPermission{.tier = agent::tools::PermissionTier::Write,
                                                             .subject = {"server", "tool"},
                                                             .subject_join = "/",
                                                             .server = "server",
                                                             .server_tool = "tool",
                                                             .review = {"server", "tool", "arguments"}};
  std::string name() const override { return "mcp_tool_use"; }
  std::string description() const override;
  llm::Json parameters() const override;
  llm::ToolInput read(std::string arguments) const override;
  using llm::Tool::call;
  std::string call(const llm::ToolInput& input, const runtime::CancellationToken& cancel) override;

 private:
  std::shared_ptr<Clients> clients_;
  std::shared_ptr<const McpAuthFailureNotifier> auth_failure_notifier_;
  std::shared_ptr<const McpProgressNotifier> progress_notifier_;
};

}  // namespace lumadrift::app
