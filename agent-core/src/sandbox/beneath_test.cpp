/*
 * Checks Beneath against links planted below a writable root, using real files in a scratch
 * folder. Each test builds a Places, plants links in the root that lead to decoy files outside it,
 * and runs move_aside or replace across them. Snapshots of the outside folder taken before and
 * after must match, which shows that no change went through a link.
 */
#include "agent-core/src/sandbox/beneath.h"

#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "agent-core/src/files/tool_fs.h"
#include "agent-core/src/testing/folder_snapshot.h"
#include "agent-core/src/tools/testing/scratch_dir.h"

namespace lumadrift::agent::sandbox {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

using agent::testing::folder_snapshot;

// Members are initialized in the order they are declared, so dir must stay first and base must
// come before root and outside. The canonical base gives Beneath the link-free root path it
// requires.
struct Places {
  agent::testing::ScratchDir dir;
  fs::path base = fs::canonical(dir.path), root = base / "root", outside = base / "home";
  Places() {
    write_file(root / "repo/.git/config", "[core]\n");
    write_file(outside / ".ssh/config", "DECOY-SSH");
    write_file(outside / ".kube/info/x", "DECOY-KUBE");
  }
};

TEST(BeneathTest, AMoveAsideNeverFollowsALinkOnTheWay) {
  Places p;
  const auto before = folder_snapshot(p.outside);
  // A link where a folder was, and a link as the entry itself.
  fs::create_directories(p.root / "repo/.git/worktrees");
  fs::create_directory_symlink(p.outside / ".kube", p.root / "repo/.git/worktrees/wt");
  fs::create_directory_symlink(p.outside / ".ssh", p.root / "repo/.git/hooks");
  Beneath beneath(p.root);
  // The walk stops at wt because it is a link, so wt itself is moved and not info. The decoy
  // .kube/info exists, so following the link would have found something to move.
  auto moved = beneath.move_aside("repo/.git/worktrees/wt/info");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->from, p.root / "repo/.git/worktrees/wt");
  EXPECT_EQ(moved->to.parent_path(), p.root / kQuarantineName);
  EXPECT_TRUE(fs::is_symlink(moved->to));
  moved = beneath.move_aside("repo/.git/hooks");
  ASSERT_TRUE(moved);
  EXPECT_TRUE(fs::is_symlink(moved->to));
  EXPECT_FALSE(fs::exists(fs::symlink_status(p.root / "repo/.git/hooks")));
  EXPECT_FALSE(beneath.move_aside("repo/.git/gone"));
  // A replacement through a link is refused, and the target stays as it was.
  fs::create_directory_symlink(p.outside / ".ssh", p.root / "repo/sshlink");
  EXPECT_THROW(beneath.replace("repo/sshlink/config", "EVIL"), tools::IoError);
  fs::create_symlink(p.outside / ".ssh/config", p.root / "repo/.git/config.worktree");
  // Here the link is the last component, so the folder opens and the check for a regular file
  // refuses it.
  EXPECT_THROW(beneath.replace("repo/.git/config.worktree", "EVIL"), tools::IoError);
  EXPECT_EQ(folder_snapshot(p.outside), before);
  EXPECT_THROW(beneath.move_aside("../home/.ssh"), tools::IoError);
  EXPECT_EQ(folder_snapshot(p.outside), before);
}

TEST(BeneathTest, AQuarantineNameTakenByALinkIsLeftAlone) {
  Places p;
  fs::create_directory_symlink(p.outside / ".ssh", p.root / kQuarantineName);
  const auto before = folder_snapshot(p.outside);
  Beneath beneath(p.root);
  // The first attempt meets the link under the plain quarantine name, and the next one makes a
  // stamped folder beside it.
  auto moved = beneath.move_aside("repo/.git/config");
  ASSERT_TRUE(moved);
  EXPECT_NE(moved->to.parent_path(), p.root / kQuarantineName);
  EXPECT_EQ(moved->to.parent_path().parent_path(), p.root);
  EXPECT_TRUE(fs::is_regular_file(moved->to));
  EXPECT_EQ(folder_snapshot(p.outside), before);
  beneath.replace("repo/.git/config", "[core]\n\tbare = false\n");
  EXPECT_EQ(folder_snapshot(p.root / "repo/.git").at("config"), "[core]\n\tbare = false\n");
}

}  // namespace
}  // namespace lumadrift::agent::sandbox
