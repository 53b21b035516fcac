// Every tool the registry can hand an agent reaches the permission gate with facts of its own: a
// tool without them would be judged as one that may do anything, and shown to the reviewer as
// nothing but its raw arguments.

#include "app/src/agent/tool_registration.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent-core/src/permission/tool_facts.h"
#include "agent-core/src/tools/ask_user.h"
#include "app/src/mcp/tools/mcp_resource_read.h"
#include "app/src/mcp/tools/mcp_schema.h"
#include "app/src/mcp/tools/mcp_tool_use.h"
#include "app/src/skills/skill_tool.h"

namespace lumadrift::app {
namespace {

class NoAnswer final : public agent::AskUserPrompter {
 public:
  agent::AskUserOutcome prompt(const agent::AskUserRequest&) override { return {}; }
};

TEST(ToolRegistration, EveryToolDeclaresItsPermissionFacts) {
  AgentConfig config;
  config.enable_web_search = config.enable_web_fetch = config.enable_bash = config.enable_kill_shell = true;
  config.enable_read = config.enable_edit = config.enable_write = config.enable_grep = config.enable_glob = true;
  config.mcp_schema = std::make_shared<McpSchemaTool>(std::vector<McpServerCatalog>{}, "");
  config.mcp_tool_use = std::make_shared<McpToolUseTool>(std::make_shared<McpToolUseTool::Clients>());
  config.mcp_resource_read = std::make_shared<McpResourceReadTool>(nullptr);
  config.skill_tool = std::make_shared<SkillTool>(std::vector<SkillCatalogEntry>{});
  config.ask_user_prompter = std::make_shared<NoAnswer>();
  llm::AgentBuilder builder(nullptr);
  build_agent_with_tools(builder, config);

  // The configuration above enables every tool the registry knows, under the names its calls carry.
  std::vector<std::string> built;
  for (const auto& tool : builder.peek().tools) built.push_back(tool->name());
  const auto names = registrable_tool_names();
  EXPECT_EQ(built, std::vector<std::string>(names.begin(), names.end()));
  for (const auto& name : built) EXPECT_TRUE(agent::permission::declares_tool_facts(name)) << name;
  EXPECT_FALSE(agent::permission::declares_tool_facts("no_such_tool"));
}

}  // namespace
}  // namespace lumadrift::app
