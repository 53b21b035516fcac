// The gate reads the facts the program declares for its tools. This test binary declares the tools
// of this library as the program's registry does, before any test runs; the tools the app adds have
// their facts checked with the app's tests.

#include "agent-core/src/permission/tool_facts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

constexpr DeclaredToolFacts kLibraryTools[] = {
    {"read", &tools::ReadArgs::kPermission},        {"grep", &tools::GrepArgs::kPermission},
    {"glob", &tools::GlobArgs::kPermission},        {"edit", &tools::EditArgs::kPermission},
    {"write", &tools::WriteArgs::kPermission},      {"bash", &BashArgs::kPermission},
    {"kill_shell", &KillShellArgs::kPermission},    {"ask_user", &AskUserTool::kPermission},
    {"web_fetch", &web::WebFetchArgs::kPermission}, {"web_search", &web::WebSearchArgs::kPermission},
};

const bool kDeclared = (declare_tool_facts(kLibraryTools), true);

TEST(ToolFacts, ADeclaredListReplacesTheLastAndUnknownNamesAreUndeclared) {
  ASSERT_TRUE(kDeclared);
  EXPECT_EQ(&tool_facts("bash"), &BashArgs::kPermission);
  EXPECT_FALSE(declares_tool_facts("Bash"));
  EXPECT_EQ(tool_facts("Bash").tier, tools::PermissionTier::Exec);

  static constexpr PermissionFacts kReadOnly{.tier = tools::PermissionTier::Read};
  static constexpr DeclaredToolFacts kOther[] = {{"lookup", &kReadOnly}};
  declare_tool_facts(kOther);
  EXPECT_TRUE(declares_tool_facts("lookup"));
  EXPECT_FALSE(declares_tool_facts("bash"));
  declare_tool_facts(kLibraryTools);
  EXPECT_TRUE(declares_tool_facts("bash"));
  EXPECT_FALSE(declares_tool_facts("lookup"));
}

TEST(ToolFacts, FactTextReadsOnlyADeclaredStringField) {
  const nlohmann::json call{{"command", "ls"}, {"timeout", 5}};
  EXPECT_EQ(fact_text(call, tool_facts("bash").command), "ls");
  EXPECT_EQ(fact_text(call, "timeout"), std::nullopt);
  EXPECT_EQ(fact_text(call, tool_facts("read").command), std::nullopt);
}

}  // namespace
}  // namespace lumadrift::agent::permission
