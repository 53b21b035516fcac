/*
 * Runs the folder preparation against a throwaway directory tree and checks both the returned
 * settings and what appears on disk. Each test builds its own folders, and those that prepare a
 * turn also build their own session manager, so no state passes between tests. Log capture is used
 * where a message, or its absence, is part of the expected result. The last two tests call the
 * scratch folder helper and the temporary-file guard directly.
 */
#include "app/src/agent/working_folders.h"

#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent-core/src/tools/testing/scratch_dir.h"
#include "platform/log/logger.h"

namespace lumadrift::app {
namespace {

namespace fs = std::filesystem;
using agent::testing::ScratchDir;

constexpr std::string_view kConversation = "0190a6f0-0000-7000-8000-000000000001";

struct Folders {
  // Must stay declared before dirs: members are initialised in declaration order, and the
  // initialisers of dirs copy dir.path.
  ScratchDir dir;
  AppDirs dirs{[p = dir.path] { return p / "data"; }, [p = dir.path] { return p / "cache"; }};
};

TEST(WorkingFoldersTest, ProjectRootServesEveryTool) {
  Folders f;
  agent::BashSessionManager sessions;
  log::LogCapture log(log::Level::Info);
  // The switches are positional: bash, edit, write, grep, glob. Switches left out of the braces,
  // as in {true} further down, stay false.
  auto out = prepare_working_folders(f.dirs, sessions, kConversation, "msg-1", std::string("/work/project"),
                                     {true, true, true, true, true});
  EXPECT_EQ(out.bash_working_dir, "/work/project");
  EXPECT_EQ(out.grep_working_dir, "/work/project");
  EXPECT_EQ(out.glob_working_dir, "/work/project");
  EXPECT_EQ(out.project_root, "/work/project");
  // Has to run before the second turn below, which has no project root and so does create the
  // scratch folder.
  EXPECT_FALSE(fs::exists(f.dir.path / "cache/sandbox-scratch"));
  ASSERT_TRUE(out.spill_target);
  EXPECT_EQ(out.spill_target->dir, f.dir.path / "cache/tool-outputs" / std::string(kConversation));
  EXPECT_EQ(out.spill_target->scheme, "tool-output");
  ASSERT_TRUE(out.file_history);
  EXPECT_EQ(out.file_history->turn_dir(), f.dir.path / "data/file-history" / std::string(kConversation) / "msg-1");
  EXPECT_TRUE(log.contains("🛡️ [agent_streaming] Project root: /work/project"));
  // A second turn gets the same session slot.
  auto again = prepare_working_folders(f.dirs, sessions, kConversation, "msg-2", std::nullopt, {true});
  EXPECT_EQ(again.bash_session->session, out.bash_session->session);
}

TEST(WorkingFoldersTest, WithoutProjectRootBashWorksInAPrivateScratchFolder) {
  Folders f;
  agent::BashSessionManager sessions;
  log::LogCapture log(log::Level::Info);
  // Edit is on here, so only the empty message id can keep file_history unset.
  auto out =
      prepare_working_folders(f.dirs, sessions, kConversation, "", std::nullopt, {true, true, false, true, true});
  fs::path scratch = f.dir.path / "cache/sandbox-scratch" / std::string(kConversation);
  EXPECT_EQ(out.bash_working_dir, scratch.string());
  struct stat st {};
  ASSERT_EQ(::stat(scratch.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: 0700 means that group and others
  // have no access.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(out.grep_working_dir);
  EXPECT_FALSE(out.glob_working_dir);
  EXPECT_FALSE(out.project_root);
  EXPECT_FALSE(out.file_history);  // empty message id
  EXPECT_FALSE(log.contains("Project root"));
}

TEST(WorkingFoldersTest, BashOffTouchesNothing) {
  Folders f;
  agent::BashSessionManager sessions;
  // Bash is off and edit is on, but the slash in "a/b" makes the id invalid, so no backup history
  // is made either.
  auto out = prepare_working_folders(f.dirs, sessions, kConversation, "a/b", std::nullopt, {false, true});
  EXPECT_FALSE(out.bash_session);
  EXPECT_FALSE(out.spill_target);
  EXPECT_FALSE(out.bash_working_dir);
  EXPECT_FALSE(out.file_history);
  EXPECT_TRUE(out.temp_guard);
  EXPECT_EQ(sessions.session_count(), 0u);
}

TEST(WorkingFoldersTest, UnwritableCacheLeavesBashWithoutAFolder) {
  Folders f;
  // A plain file takes the place of the cache folder, so no directory can be created beneath it
  // and the scratch step fails.
  std::ofstream(f.dir.path / "cache") << "not a folder";
  agent::BashSessionManager sessions;
  log::LogCapture log(log::Level::Warn);
  auto out = prepare_working_folders(f.dirs, sessions, kConversation, "m", std::nullopt, {true});
  EXPECT_FALSE(out.bash_working_dir);
  EXPECT_TRUE(log.contains("Could not create scratch"));
}

TEST(WorkingFoldersTest, SharedTmpFallbackMustBeOurs) {
  ScratchDir dir;
  fs::path shared = dir.path / "lumadrift-sandbox-scratch";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all);  // open to everyone, as someone else could have left it
  // The folder belongs to the test's own user, so it is the open mode that must cause the refusal.
  // With the mode narrowed to the owner, the same call succeeds.
  EXPECT_THROW(create_scratch_dir(shared / std::string(kConversation)), Error);
  fs::permissions(shared, fs::perms::owner_all);
  EXPECT_NO_THROW(create_scratch_dir(shared / std::string(kConversation)));
}

TEST(WorkingFoldersTest, TempGuardRemovesTheTurnsFiles) {
  ScratchDir dir;
  fs::path file = dir.path / "bash-x.txt";
  std::ofstream(file) << "x";
  {
    BashTempFileGuard guard(agent::BashTool::make_temp_file_list());
    // The guard hands out its own shared list, so a path pushed here is one that its destructor
    // sees at the end of the block.
    guard.list()->lock()->push_back(file);
  }
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace lumadrift::app
