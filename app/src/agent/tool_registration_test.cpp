// Every tool the registry can hand an agent reaches the permission gate with facts of its own: a
// tool without them would be judged as one that may do anything, and shown to the reviewer as
// nothing but its raw arguments.

#include "app/src/agent/tool_registration.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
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

// Every argument field a tool's permission facts name, with what the gate reads it as.
std::vector<std::pair<std::string_view, std::string_view>> named_fields(const agent::tools::PermissionFacts& facts) {
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  for (auto field : facts.subject) fields.emplace_back("subject", field);
  for (auto field : facts.review) fields.emplace_back("review", field);
  fields.insert(fields.end(), {{"reads", facts.reads},
                               {"reads_uri", facts.reads_uri},
                               {"writes", facts.writes},
                               {"fetches", facts.fetches},
                               {"command", facts.command},
                               {"workdir", facts.workdir},
                               {"server", facts.server},
                               {"server_tool", facts.server_tool},
                               {"written_text", facts.written_text}});
  std::erase_if(fields, [](const auto& named) { return named.second.empty(); });
  return fields;
}

class NoAnswer final : public agent::AskUserPrompter {
 public:
  agent::AskUserOutcome prompt(const agent::AskUserRequest&) override { return {}; }
};

std::vector<llm::ToolHandle> every_tool() {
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
  return builder.peek().tools;
}

TEST(ToolRegistration, EveryToolDeclaresItsPermissionFacts) {
  // The configuration above enables every tool the registry knows, under the names its calls carry.
  std::vector<std::string> built;
  for (const auto& tool : every_tool()) built.push_back(tool->name());
  const auto names = registrable_tool_names();
  EXPECT_EQ(built, std::vector<std::string>(names.begin(), names.end()));
  for (const auto& name : built) EXPECT_TRUE(agent::permission::declares_tool_facts(name)) << name;
  EXPECT_FALSE(agent::permission::declares_tool_facts("no_such_tool"));
}

// A field the facts name but the schema lacks is one the model never sends, or one it may send
// under that name to steer the gate while the tool ignores it.
TEST(ToolRegistration, EveryFieldTheFactsNameIsInTheToolsSchema) {
  for (const auto& tool : every_tool()) {
    const auto schema = tool->parameters();
    const auto properties = schema.value("properties", nlohmann::json::object());
    for (const auto& [role, field] : named_fields(agent::permission::tool_facts(tool->name()))) {
      EXPECT_TRUE(properties.contains(field)) << tool->name() << " names \"" << field << "\" as " << role;
    }
  }
}

}  // namespace
}  // namespace lumadrift::app
