#include "agent-core/src/permission/tool_facts.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "agent-core/src/permission/session_grants.h"
#include "agent-core/src/tools/ask_user.h"
#include "agent-core/src/tools/bash.h"
#include "agent-core/src/tools/edit.h"
#include "agent-core/src/tools/glob.h"
#include "agent-core/src/tools/grep.h"
#include "agent-core/src/tools/kill_shell.h"
#include "agent-core/src/tools/read.h"
#include "agent-core/src/tools/write.h"
#include "agent-core/src/web_fetch/web_fetch_tool.h"
#include "agent-core/src/web_search/web_search.h"

namespace lumadrift::agent::permission {
namespace {

using tools::PermissionTier;

// The tools the app adds (skills and MCP servers) read their arguments in the app; the gate judges
// them here all the same.
constexpr PermissionFacts kSkill{.tier = PermissionTier::Read, .review = {"name"}};
constexpr PermissionFacts kMcpSchema{.tier = PermissionTier::Read, .review = {"server", "tool"}};
constexpr PermissionFacts kMcpResourceRead{
    .tier = PermissionTier::Read, .subject = {"server", "uri"}, .subject_join = ": ", .reads_uri = "uri"};
constexpr PermissionFacts kMcpToolUse{.tier = PermissionTier::Write,
                                      .subject = {"server", "tool"},
                                      .subject_join = "/",
                                      .server = "server",
                                      .server_tool = "tool",
                                      .review = {"server", "tool", "arguments"}};
constexpr PermissionFacts kUndeclared{};

constexpr std::pair<std::string_view, const PermissionFacts*> kTools[] = {
    {"read", &tools::ReadArgs::kPermission},
    {"grep", &tools::GrepArgs::kPermission},
    {"glob", &tools::GlobArgs::kPermission},
    {"edit", &tools::EditArgs::kPermission},
    {"write", &tools::WriteArgs::kPermission},
    {"bash", &BashArgs::kPermission},
    {"kill_shell", &KillShellArgs::kPermission},
    {"ask_user", &AskUserTool::kPermission},
    {"web_fetch", &web::WebFetchArgs::kPermission},
    {"web_search", &web::WebSearchArgs::kPermission},
    {"skill", &kSkill},
    {"mcp_schema", &kMcpSchema},
    {"mcp_resource_read", &kMcpResourceRead},
    {"mcp_tool_use", &kMcpToolUse},
};

}  // namespace

const PermissionFacts& tool_facts(std::string_view tool) {
  for (const auto& [name, facts] : kTools) {
    if (name == tool) return *facts;
  }
  return kUndeclared;
}

bool declares_tool_facts(std::string_view tool) { return &tool_facts(tool) != &kUndeclared; }

std::optional<std::string> fact_text(const nlohmann::json& arguments, std::string_view field) {
  if (field.empty()) return std::nullopt;
  return string_field(arguments, field);
}

}  // namespace lumadrift::agent::permission
