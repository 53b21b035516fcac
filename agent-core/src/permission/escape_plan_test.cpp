/*
 * Plans shell commands against real folders under the temporary directory and checks which roots,
 * network switch and unbounded targets come back. The commands are only analysed, so the files
 * they name must be created by the test when the existing-file case is wanted. One test points
 * HOME at a folder of its own, because the protected places are derived from the home folder.
 */
#include "agent-core/src/permission/escape_plan.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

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
  // Tests in one process share the same root path, so removing it gives the next test an empty
  // start.
  ~EscapePlanTest() override { fs::remove_all(root); }

  // The process id keeps test processes that run at the same time apart. `ws` and `outside` are
  // built from `root`, so it must stay declared before them.
  fs::path root = fs::temp_directory_path() / ("lumadrift-escape-" + std::to_string(::getpid()));
  fs::path ws = root / "ws";
  fs::path outside = root / "out";
  permission::GateContext ctx;
};

TEST_F(EscapePlanTest, WriteOutsideTheJailGrantsItsFolderOnce) {
  // f.txt does not exist, so the grant falls back to its parent folder, in canonical form.
  const auto plan = escape_delta({{"command", "echo hi > " + (outside / "f.txt").string()}}, ctx, std::nullopt);
  ASSERT_TRUE(plan.delta.has_value());
  EXPECT_EQ(plan.delta->paths, std::vector<fs::path>{fs::canonical(outside)});
  EXPECT_FALSE(plan.delta->network);
  EXPECT_FALSE(plan.delta->outside);
  EXPECT_FALSE(plan.network.has_value());
}

TEST_F(EscapePlanTest, NetworkOnlyWhileTheSandboxNetworkIsOff) {
  const json args = {{"command", "curl https://example.com"}};
  // The destination is supplied by the caller; the plan copies this text and does not derive it
  // from the command.
  const auto closed = escape_delta(args, ctx, std::string("example.com"));
  ASSERT_TRUE(closed.delta.has_value());
  EXPECT_TRUE(closed.delta->network);
  EXPECT_EQ(closed.network, "example.com");
  ctx.network_open = true;
  EXPECT_EQ(escape_delta(args, ctx, std::string("example.com")), EscapePlan{});
}

TEST_F(EscapePlanTest, NothingOutsideTheSandboxOrWithoutACommand) {
  // A relative target resolves inside the workspace and needs no grant.
  EXPECT_EQ(escape_delta({{"command", "touch inside.txt"}}, ctx, std::nullopt), EscapePlan{});
  // Without "command" the plan stays empty even though an egress text is passed.
  EXPECT_EQ(escape_delta({{"cmd", "x"}}, ctx, std::string("example.com")), EscapePlan{});
  ctx.sandboxed = false;
  EXPECT_EQ(escape_delta({{"command", "echo > " + (outside / "f").string()}}, ctx, std::nullopt), EscapePlan{});
}

// The grant is the one file a command writes, or the folder that will hold a new file, and never a
// folder that holds the shell's start-up files, autostart entries or credentials.
TEST_F(EscapePlanTest, GrantsAreNoWiderThanTheTarget) {
  const fs::path home = root / "home";
  for (const auto& d : {home / ".config/autostart", home / ".ssh", home / "notes"}) fs::create_directories(d);
  for (const auto& f : {home / ".bashrc", home / "notes/todo.txt", home / ".config/app.conf", outside / "old.txt"})
    std::ofstream(f) << "x";
  const char* saved = std::getenv("HOME");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string saved_home = saved ? saved : "";
  ::setenv("HOME", home.c_str(), 1);
  struct Case {
    std::string command;
    std::vector<fs::path> granted;
    std::vector<fs::path> unbounded;
  };
  // Grants come back canonical, whereas unbounded targets keep the path as the command wrote it,
  // so the rows use `h` for one and `home` for the other.
  const fs::path h = fs::canonical(home);
  // An existing file is granted alone, so app.conf passes although its folder cannot. The new file
  // autostart-x would need .config itself, which holds the protected .config/autostart, so it
  // stays unbounded. A new file directly in the home folder fails likewise.
  const std::vector<Case> cases = {
      {"echo hi >> " + (outside / "old.txt").string(), {fs::canonical(outside / "old.txt")}, {}},
      {"echo hi > " + (home / "notes/todo.txt").string(), {h / "notes/todo.txt"}, {}},
      {"touch " + (home / "notes/new.txt").string(), {h / "notes"}, {}},
      {"touch " + (home / ".config/autostart-x").string(), {}, {home / ".config/autostart-x"}},
      {"echo x > " + (home / ".config/autostart/evil.desktop").string(), {}, {home / ".config/autostart/evil.desktop"}},
      {"echo x >> " + (home / ".config/app.conf").string(), {h / ".config/app.conf"}, {}},
      {"echo x >> " + (home / ".bashrc").string(), {}, {home / ".bashrc"}},
      {"echo x > " + (home / "new-at-home.txt").string(), {}, {home / "new-at-home.txt"}},
      {"cp a " + (home / ".ssh/authorized_keys").string(), {}, {home / ".ssh/authorized_keys"}},
  };
  for (const auto& c : cases) {
    // EXPECT lets the loop run on after a mismatch, so the restoring of HOME below is still
    // reached.
    const auto plan = escape_delta({{"command", c.command}}, ctx, std::nullopt);
    EXPECT_EQ(plan.delta ? plan.delta->paths : std::vector<fs::path>{}, c.granted) << c.command;
    EXPECT_EQ(plan.unbounded, c.unbounded) << c.command;
  }
  if (saved)
    ::setenv("HOME", saved_home.c_str(), 1);
  else
    ::unsetenv("HOME");
}

}  // namespace
}  // namespace lumadrift::agent::judgment
