#pragma once
// The agent tool "mcp_schema": its description is the catalog of the turn's MCP servers (tool names
// and readable resources, then the servers that need sign-in or cannot be reached), and its call
// answers with one tool's definition from the on-disk mirror, under a line of the behaviour hints
// the server declared. Plain data fixed for the turn; concurrent calls need no lock.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/src/permission/permission_facts.h"
#include "platform/llm/tool.h"

namespace lumadrift::app {

struct McpServerCatalog {
  std::string name;
  std::vector<std::pair<std::string, std::string>> tools;               // name, description
  std::vector<std::pair<std::string, std::string>> resources;           // URI, name
  std::vector<std::pair<std::string, std::string>> resource_templates;  // URI template, name
};

// "Hints (server-declared, unverified): read-only, ..." from a definition's "annotations"; empty
// when it declares none of the four hints.
std::string annotation_summary(const nlohmann::json& definition);
// A server's name or a name it chose, as the catalog shows it: "&", "<", ">", '"', "," and control
// characters written as character references.
std::string catalog_escape(std::string_view text);

class McpSchemaTool final : public llm::Tool {
 public:
  McpSchemaTool(std::vector<McpServerCatalog> servers, std::string definitions_dir)
      : servers_(std::move(servers)), definitions_dir_(std::move(definitions_dir)) {}

  McpSchemaTool with_unavailable(std::vector<std::string> auth_required, std::vector<std::string> unreachable) &&;

  static constexpr agent::tools::PermissionFacts kPermission{.tier = agent::tools::PermissionTier::Read,
                                                             .review = {"server", "tool"}};
  std::string name() const override { return "mcp_schema"; }
  std::string description() const override;
  llm::Json parameters() const override;
  llm::ToolInput read(std::string arguments) const override;
  using llm::Tool::call;
  std::string call(const llm::ToolInput& input, const runtime::CancellationToken& cancel) override;

 private:
  std::vector<McpServerCatalog> servers_;
  std::string definitions_dir_;
  std::vector<std::string> auth_required_;
  std::vector<std::string> unreachable_;
};

}  // namespace lumadrift::app
