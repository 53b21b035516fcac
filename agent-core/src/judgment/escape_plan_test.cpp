/*
 * Checks the plans of `escape_delta` against real folders in the temporary directory: a write
 * outside the workspace, network access with the sandbox network off and on, and the inputs that
 * must give an empty plan. The fixture creates a workspace and a sibling folder outside it,
 * because only existing folders can be granted.
 */
#include "agent-core/src/judgment/escape_plan.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumadrift::agent::judgment {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class EscapePlanTest : public ::testing::Test {
 protected:
  EscapePlanTest() {
    fs::create_directories(ws);
    fs::create_directories(outside);
    ctx.workspace = ws;
    ctx.sandboxed = true;
  }
  ~EscapePlanTest() override { fs::remove_all(root); }

  // The process id keeps test processes running side by side apart. This member must stay before
  // `ws` and `outside`, which are built from it in declaration order.
  fs::path root = fs::temp_directory_path() / ("lumadrift-escape-" + std::to_string(::getpid()));
  fs::path ws = root / "ws";
  fs::path outside = root / "out";
  permission::GateContext ctx;
};

TEST_F(EscapePlanTest, WriteOutsideTheJailGrantsItsFolderOnce) {
  const auto plan = escape_delta({{"command", "echo hi > " + (outside / "f.txt").string()}}, ctx, std::nullopt);
  ASSERT_TRUE(plan.delta.has_value());
  // The plan holds resolved paths, and the temporary directory may itself be reached through a
  // symbolic link.
  EXPECT_EQ(plan.delta->paths, std::vector<fs::path>{fs::canonical(outside)});
  EXPECT_FALSE(plan.delta->network);
  EXPECT_FALSE(plan.delta->outside);
  EXPECT_FALSE(plan.network.has_value());
}

TEST_F(EscapePlanTest, NetworkOnlyWhileTheSandboxNetworkIsOff) {
  const json args = {{"command", "curl https://example.com"}};
  const auto closed = escape_delta(args, ctx, std::string("example.com"));
  ASSERT_TRUE(closed.delta.has_value());
  EXPECT_TRUE(closed.delta->network);
  EXPECT_EQ(closed.network, "example.com");
  ctx.network_open = true;
  EXPECT_EQ(escape_delta(args, ctx, std::string("example.com")), EscapePlan{});
}

TEST_F(EscapePlanTest, NothingOutsideTheSandboxOrWithoutACommand) {
  EXPECT_EQ(escape_delta({{"command", "touch inside.txt"}}, ctx, std::nullopt), EscapePlan{});
  // The host is given here, yet without a "command" string not even network access is planned.
  EXPECT_EQ(escape_delta({{"cmd", "x"}}, ctx, std::string("example.com")), EscapePlan{});
  ctx.sandboxed = false;
  EXPECT_EQ(escape_delta({{"command", "echo > " + (outside / "f").string()}}, ctx, std::nullopt), EscapePlan{});
}

}  // namespace
}  // namespace lumadrift::agent::judgment
