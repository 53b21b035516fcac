// The gate judges the tools the app adds (skills, MCP servers) by the facts each declares beside
// itself, as the tool registry declares them. This test binary declares them before any test runs,
// as the program does before it judges its first call.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/permission/resolve.h"
#include "agent-core/src/permission/session_grants.h"
#include "agent-core/src/testing/gate_fixture.h"
#include "app/src/agent/tool_registration.h"

namespace lumadrift::app {
namespace {

using namespace agent::permission;
using nlohmann::json;
using Kind = GateDecision::Kind;

const bool kDeclared = (declare_registrable_tool_facts(), true);

class AppToolFacts : public agent::testing::GateFixture {
 protected:
  AppToolFacts() { EXPECT_TRUE(kDeclared); }
};

TEST_F(AppToolFacts, AnMcpCallFollowsItsServersHints) {
  json call{{"server", "s"}, {"tool", "t"}};
  ctx.mcp_hints[McpToolHints::key("s", "t")] = McpToolHints{true, true, true};
  auto destructive = resolve_in(PermissionMode::Ask, ctx, "mcp_tool_use", call, grants);
  ASSERT_TRUE(destructive.warning());
  EXPECT_EQ(destructive.warning()->detail, "The MCP server declares s/t as destructive");
  ctx.mcp_hints[McpToolHints::key("s", "t")] = McpToolHints{true, false, false};
  EXPECT_EQ(resolve_in(PermissionMode::Ask, ctx, "mcp_tool_use", call, grants).kind(), Kind::Ask);
  ctx.mcp_hints[McpToolHints::key("s", "t")] = McpToolHints{true, false, true};
  EXPECT_EQ(resolve_in(PermissionMode::Ask, ctx, "mcp_tool_use", call, grants).kind(), Kind::Allow);
  EXPECT_EQ(tier_for_tool("mcp_tool_use"), PermissionTier::Write);
}

TEST_F(AppToolFacts, SubjectsAndGrantsOfMcpCalls) {
  EXPECT_EQ(grant_scope("mcp_tool_use", json{{"server", "s"}, {"tool", "t"}}), GrantScope::server_tool("s", "t"));
  EXPECT_EQ(subject_for("mcp_tool_use", json{{"server", "s"}, {"tool", "t"}}), "s/t");
  EXPECT_EQ(subject_for("mcp_resource_read", json{{"server", "s"}, {"uri", "file:///x"}}), "s: file:///x");
  EXPECT_EQ(subject_for("mcp_resource_read", json{{"server", "s"}}), "mcp_resource_read");
}

}  // namespace
}  // namespace lumadrift::app
