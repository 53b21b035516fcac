/*
 * Checks the guard against small git folders written by hand, so no git command runs here. The
 * tests share one course: a scratch repository is built, a guard takes its baseline, files are
 * planted, and the judged paths are compared with an exact list. What is planted after the
 * baseline has to pass on its content alone, so the order of these steps decides each result. Two
 * tests go on to correct the problems and judge again, and the last hands one root from a released
 * guard to a second one.
 */
#include "agent-core/src/sandbox/git_guard.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "agent-core/src/tools/testing/scratch_dir.h"
#include "platform/base/testing/eventually.h"

namespace lumadrift::agent::sandbox {
namespace {

namespace fs = std::filesystem;

// Replaces the whole text of an existing file. The stream is a temporary, closed at the end of its
// statement, so a judgement that follows reads the complete file.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A file that cannot be opened also reads as "".
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Purely lexical, so a link such as src/.git keeps its own name instead of its target's. Sorting
// makes the guard's order irrelevant, while a path reported twice would still show up twice.
std::vector<std::string> paths_of(const std::vector<GitProblem>& problems, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& p : problems) out.push_back(p.path.lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The guard expects canonical roots, hence the canonical path. Members initialise in order: root
// needs dir, and git needs root.
struct Repo {
  agent::testing::ScratchDir dir;
  fs::path root = fs::canonical(dir.path), git = root / ".git";
  Repo() {
    write_file(git / "HEAD", "ref: refs/heads/main\n");
    fs::create_directories(git / "objects/info");
    fs::create_directories(git / "refs/heads");
    write_file(git / "config", "[core]\n\tbare = false\n\teditor = vim\n[alias]\n\tst = status\n");
    write_file(git / "hooks/pre-commit.sample", "#!/bin/sh\n");
    write_file(git / "hooks/pre-commit", "#!/bin/sh\nmake lint\n");
  }
};

// The user's own settings and hooks are not the command's: accepted while unchanged.
TEST(GitGuardTest, WhatWasThereAtTheStartStaysAcceptedWhileUnchanged) {
  Repo r;
  GitGuard guard({r.root});
  // With no baseline yet, even the user's own settings and hook fail; the sample hook does not.
  EXPECT_EQ(paths_of(guard.judge_all(), r.root), (std::vector<std::string>{".git/config", ".git/hooks/pre-commit"}));
  guard.take_baseline();
  EXPECT_TRUE(guard.judge_all().empty());

  write_file(r.git / "hooks/pre-commit", "#!/bin/sh\ntouch /tmp/x\n");
  // Three cases in one file: editor and the alias are known from the baseline, fsmonitor is new
  // and refused, user.name is new but allowed.
  write_file(r.git / "config",
             "[core]\n\tbare = false\n\teditor = vim\n\tfsmonitor = touch x\n[alias]\n\tst = status\n[user]\n\tname = "
             "someone\n");
  auto problems = guard.judge_all();
  ASSERT_EQ(paths_of(problems, r.root), (std::vector<std::string>{".git/config", ".git/hooks/pre-commit"}));
  std::vector<GitCorrection> done = guard.correct(problems);
  ASSERT_EQ(done.size(), 2u);
  for (const auto& c : done) {
    ASSERT_TRUE(c.moved_to) << c.error;
    EXPECT_TRUE(fs::exists(*c.moved_to));
  }
  // The configuration keeps what the user had and what git writes; the new command is gone.
  EXPECT_EQ(read_file(r.git / "config"),
            "[core]\n\tbare = false\n\teditor = vim\n[alias]\n\tst = status\n[user]\n"
            "\tname = someone\n");
  EXPECT_FALSE(fs::exists(r.git / "hooks/pre-commit"));
  EXPECT_TRUE(fs::exists(r.git / "hooks/pre-commit.sample"));
  EXPECT_TRUE(guard.judge_all().empty());
}

// Folders closed with chmod neither hide what git can still reach in them nor keep it in place.
TEST(GitGuardTest, ClosedFoldersNeitherHideNorKeepAPlantedFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not close folders to root";
  Repo r;
  GitGuard guard({r.root});
  guard.take_baseline();
  write_file(r.git / "hooks/post-checkout", "#!/bin/sh\ntouch x\n");
  // Without read permission the folder cannot be listed, yet a file whose name is known can still
  // be opened through it. The guard therefore reports the hooks folder as a whole, not
  // post-checkout.
  fs::permissions(r.git / "hooks", fs::perms::owner_write | fs::perms::owner_exec);  // no listing
  write_file(r.git / "config", "[core]\n\tfsmonitor = touch x\n");
  fs::permissions(r.git, fs::perms::owner_read | fs::perms::owner_exec);  // read-only
  auto problems = guard.judge_all();
  EXPECT_EQ(paths_of(problems, r.root), (std::vector<std::string>{".git/config", ".git/hooks"}));
  for (const auto& c : guard.correct(problems)) EXPECT_TRUE(c.moved_to) << c.path << ": " << c.error;
  EXPECT_FALSE(fs::exists(r.git / "hooks"));
  // Correction filters the present file and brings nothing back from the baseline: fsmonitor was
  // its only entry, so nothing remains.
  EXPECT_EQ(read_file(r.git / "config"), "");
  EXPECT_TRUE(guard.judge_all().empty());
}

TEST(GitGuardTest, EveryPlaceGitReadsIsJudgedAtAnyDepth) {
  Repo r;
  GitGuard guard({r.root});
  guard.take_baseline();
  agent::testing::ScratchDir other;
  const fs::path outside = fs::canonical(other.path);
  write_file(r.root / "a/b/c/d/e/f/g/h/i/.git", "gitdir: " + outside.string() + "\n");
  write_file(r.git / "info/attributes", "* filter=x\n");
  write_file(r.git / "objects/info/alternates", outside.string() + "\n");
  // The folder x holds no git files itself, so the search has to continue below it to reach y.
  write_file(r.git / "modules/x/y/HEAD", "ref: refs/heads/main\n");
  write_file(r.git / "modules/x/y/config", "[core]\n\tsshcommand = touch x\n");
  // Counted from .git/worktrees/w, the four steps up reach worktrees, .git, the root and then the
  // root's parent, where the second scratch folder lies.
  write_file(r.git / "worktrees/w/commondir", "../../../../" + outside.filename().string() + "\n");
  write_file(r.git / "rebase-merge/git-rebase-todo", "pick 123 a\nexec touch x\n");
  // A bare-shaped folder anywhere, not named .git.
  write_file(r.root / "deep/bare/HEAD", "ref: refs/heads/main\n");
  fs::create_directories(r.root / "deep/bare/objects");
  fs::create_directories(r.root / "deep/bare/refs");
  write_file(r.root / "deep/bare/config", "[core]\n\tpager = touch x\n");
  fs::create_directories(r.root / "src");
  fs::create_directory_symlink(outside, r.root / "src/.git");
  EXPECT_EQ(paths_of(guard.judge_all(), r.root),
            (std::vector<std::string>{".git/info/attributes", ".git/modules/x/y/config", ".git/objects/info/alternates",
                                      ".git/rebase-merge/git-rebase-todo", ".git/worktrees/w/commondir",
                                      "a/b/c/d/e/f/g/h/i/.git", "deep/bare/config", "src/.git"}));
  // A common part a commondir may name needs no HEAD: a change there is judged on its own event.
  fs::create_directories(r.root / "common/objects");
  fs::create_directories(r.root / "common/refs");
  write_file(r.root / "common/config", "[core]\n\tfsmonitor = touch x\n");
  // The eight entries listed above still fail at this point, but none of them belongs to this
  // folder.
  EXPECT_EQ(paths_of(guard.judge_around(r.root / "common/config"), r.root),
            (std::vector<std::string>{"common/config"}));
  // Only the entry a change lies in is judged on an event.
  EXPECT_EQ(paths_of(guard.judge_around(r.root / "deep/bare/config"), r.root),
            (std::vector<std::string>{"deep/bare/config"}));
  EXPECT_EQ(paths_of(guard.judge_around(r.root / "src/.git"), r.root), (std::vector<std::string>{"src/.git"}));
}

// A file an earlier session left (its guard could not move it) is no new session's baseline; what
// the user changed after that session ended is.
TEST(GitGuardTest, WhatAnEarlierSessionLeftIsNotAcceptedAgain) {
  Repo r;
  {
    GitGuard first({r.root});
    first.take_baseline();
    write_file(r.git / "hooks/post-checkout", "#!/bin/sh\ntouch x\n");
    struct stat st {};
    ASSERT_EQ(::lstat((r.git / "hooks/post-checkout").c_str(), &st), 0);
    // File times come from a coarse clock that advances in ticks. Waiting until it has passed the
    // hook's change time puts the release clearly later; nanoseconds count only when the seconds
    // are equal.
    ASSERT_TRUE(test_support::eventually([&] {
      struct timespec now {};
      ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
      return now.tv_sec > st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec);
    }));
    first.release();
  }
  write_file(r.git / "hooks/pre-push", "#!/bin/sh\nmake test\n");
  GitGuard second({r.root});
  second.take_baseline();
  // The configuration and pre-commit predate the first baseline and pre-push follows the release,
  // so only the hook written between the two is reported.
  EXPECT_EQ(paths_of(second.judge_all(), r.root), (std::vector<std::string>{".git/hooks/post-checkout"}));
}

}  // namespace
}  // namespace lumadrift::agent::sandbox
