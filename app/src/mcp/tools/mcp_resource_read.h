#pragma once
// The agent tool "mcp_resource_read": the model names a connected MCP server and a resource URI and
// receives the resource as text (binary contents saved to the conversation's tool-output folder).

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "agent-core/src/mcp/resource.h"
#include "agent-core/src/permission/permission_facts.h"
#include "app/src/mcp/tools/mcp_tool_use.h"
#include "platform/llm/tool.h"

namespace lumadrift::app {

class McpResourceReadTool final : public llm::Tool {
 public:
  using Clients = std::map<std::string, McpClientEntry>;
  explicit McpResourceReadTool(std::shared_ptr<const Clients> clients) : clients_(std::move(clients)) {}

  McpResourceReadTool with_spill_target(agent::mcp::SpillTarget target) const;

  // A file address is a path the call reads.
  static constexpr agent::tools::PermissionFacts kPermission{.tier = agent::tools::PermissionTier::Read,
                                                             .subject = {"server", "uri"},
                                                             .subject_join = ": ",
                                                             .reads_uri = "uri"};
  std::string name() const override { return "mcp_resource_read"; }
  std::string description() const override;
  llm::Json parameters() const override;
  llm::ToolInput read(std::string arguments) const override;
  using llm::Tool::call;
  std::string call(const llm::ToolInput& input, const runtime::CancellationToken& cancel) override;

 private:
  std::shared_ptr<const Clients> clients_;
  std::optional<agent::mcp::SpillTarget> spill_target_;
};

}  // namespace lumadrift::app
