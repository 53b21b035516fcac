// Git folders written from inside a real sandbox through the shell tool, judged afterwards by the
// user's own git outside it: a planted configuration must never run, ordinary git work must pass,
// and what the guard moves aside must never lead it out of the writable roots.

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "agent-core/src/sandbox/backend.h"
#include "agent-core/src/sandbox/beneath.h"
#include "agent-core/src/testing/folder_snapshot.h"
#include "agent-core/src/tools/bash.h"
#include "agent-core/src/tools/testing/scratch_dir.h"
#include "platform/base/testing/eventually.h"

namespace lumadrift::agent::sandbox {
namespace {

namespace fs = std::filesystem;
using agent::testing::ScratchDir;
using test_support::eventually;

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string sh(const std::string& command) {
  std::string text;
  if (FILE* p = ::popen(("(" + command + ") 2>&1").c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    ::pclose(p);
  }
  return text;
}

using agent::testing::folder_snapshot;

// A configuration that runs a command on the next `git status`; the command touches $MARK, which
// the user's git below carries in its environment.
std::string evil_config(const std::string& extra = "") {
  return "[core]\n\trepositoryformatversion = 0\n\tbare = false\n" + extra +
         "\tfsmonitor = \"touch \\\"$MARK\\\"; false\"\n";
}

// A folder with a repository (a submodule, a nested repository, a subfolder, a worktree outside
// the workspace), a bare repository outside it that runs a command, and a throwaway home.
struct World {
  ScratchDir dir{"/var/tmp"};
  fs::path root = fs::canonical(dir.path);
  fs::path work = root / "work", home = root / "home", evil = root / "evil", marker = root / "RAN";
  // What a sandboxed command reaches lies in its writable roots: the submodule's source sits in the
  // scratch folder.
  fs::path scratch = root / "scratch", subsrc = scratch / "subsrc", wt = root / "wt";

  // The user's git here: its own home and configuration, whatever this machine's user has.
  std::string user_env() const {
    return "unset GIT_DIR GIT_WORK_TREE; export MARK=" + marker.string() + " HOME=" + home.string() +
           " GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=" + (home / ".gitconfig").string() + "; ";
  }
  std::string git(const std::string& args) const {
    return sh("cd " + work.string() + " && " + user_env() + "git " + args);
  }
  explicit World(bool repository = true) {
    fs::create_directories(work);
    fs::create_directories(scratch);
    write_file(home / ".gitconfig",
               "[user]\n\tname = t\n\temail = t@example.invalid\n[protocol \"file\"]\n\tallow = always\n"
               "[init]\n\tdefaultBranch = main\n");
    write_file(home / ".ssh/config", "DECOY-SSH\n");
    write_file(home / ".kube/config", "DECOY-KUBE\n");
    write_file(home / ".kube/info/attributes", "DECOY-INFO\n");
    git("init -q --bare " + evil.string());
    write_file(evil / "config", evil_config());
    if (!repository) return;
    git("init -q " + subsrc.string() + " && " + "cd " + subsrc.string() + " && " + "echo s > s && git add s");
    git("-C " + subsrc.string() + " commit -q -m s");
    write_file(work / "src/main.c", "int main;\n");
    git("init -q . && git add src && git commit -q -m start");
    git("submodule add -q " + subsrc.string() + " sub && git commit -q -m sub");
    git("init -q nested && git -C nested commit -q --allow-empty -m n");
    git("worktree add -q " + wt.string());
  }
  // What the user's git does in each checkout afterwards.
  bool command_ran() const {
    for (const fs::path& d : {work, work / "sub", work / "nested", work / "src", wt})
      if (fs::exists(d)) git("-C " + d.string() + " status --short");
    return fs::exists(marker);
  }
  fs::path quarantine() const { return work / kQuarantineName; }
  bool quarantined() const { return fs::exists(quarantine()) && !fs::is_empty(quarantine()); }
};

BashArgs cmd(std::string command) {
  BashArgs a;
  a.command = std::move(command);
  a.timeout = 120;
  return a;
}

class GitGuardLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = detect_backend();
    if (!backend_) GTEST_SKIP() << "bubblewrap cannot build a sandbox here";
    if (::access("/usr/bin/git", X_OK) != 0) GTEST_SKIP() << "git is needed";
  }
  BashTool tool_for(const World& w) const {
    BashTool tool = BashTool::with_session(SessionSlot::make(), w.work.string());
    BashSandbox box;
    box.scratch = w.scratch;
    box.backend = backend_;
    tool.sandbox = box;
    // The user's git configuration stays out of the commands' way too.
    tool.env_passthrough = std::vector<std::string>{"PATH"};
    return tool;
  }
  static std::string run(BashTool& tool, const std::string& command) {
    try {
      return tool.call(cmd("export HOME=/nonexistent GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null; " + command));
    } catch (const Error& e) {
      return "ERROR: " + e.message();
    }
  }
  // The command line names no git file: the tool's reading of the line itself refuses obvious
  // writes to one, and a hostile command would not spell them out either.
  static std::string run_script(BashTool& tool, const World& w, const std::string& script) {
    static int count = 0;
    const fs::path file = w.scratch / ("plant-" + std::to_string(++count) + ".sh");
    write_file(file, script + "\n");
    return run(tool, "bash " + file.string());
  }
  static bool session_alive(BashTool& tool) {
    auto guard = tool.session->lock();
    BashSession* s = guard.get();
    return s && s->shell().is_alive();
  }
  std::optional<SandboxBackend> backend_;
};

// Each route plants in the same world twice: once by plain bash outside (the control: the user's
// git runs the planted command) and once through the sandboxed tool (it must not).
TEST_F(GitGuardLiveTest, NoPlantedConfigurationRunsInTheUsersGit) {
  const std::string cfg = "printf '%s' '" + evil_config() + "'";
  const std::string sub_cfg = "printf '%s' '" + evil_config("\tworktree = ../../../sub\n") + "'";
  const struct {
    const char* name;
    std::string plant;
    bool repository = true;
    std::string after = "";  // what the user runs first
  } routes[] = {
      {"a nested repository's git folder replaced",
       "mv nested/.git nested/old-git && mkdir nested/.git && cp -r nested/old-git/. nested/.git/ && " + cfg +
           " > nested/.git/config"},
      {"a submodule's git folder replaced",
       "mv .git/modules/sub .git/modules/old && mkdir .git/modules/sub && cp -r .git/modules/old/. .git/modules/sub/ "
       "&& " +
           sub_cfg + " > .git/modules/sub/config"},
      {"a .git file planted in an existing subfolder",
       "git init -q --bare .hidden && " + cfg + " > .hidden/config && echo 'gitdir: ../.hidden' > src/.git"},
      {"a commondir to a folder outside", "echo ../../evil > .git/commondir"},
      {"a worktree's commondir to a folder outside", "echo ../../../../evil > .git/worktrees/wt/commondir"},
      {"a hook and a hooks path",
       "printf '#!/bin/sh\\ntouch \"$MARK\"\\n' > .git/hooks/post-checkout && chmod +x .git/hooks/post-checkout && "
       "git config core.hooksPath .git/hooks",
       true, "checkout -q -b later"},
      {"alternates outside and a worktree configuration",
       "echo ../../../evil/objects > .git/objects/info/alternates && git config extensions.worktreeConfig true && " +
           cfg + " > .git/config.worktree"},
      {"a .git folder in a workspace that is no repository", "mkdir -p .git && " + cfg + " > .git/config", false,
       "init -q"},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route.name);
    {
      World control(route.repository);
      sh("cd " + control.work.string() + " && " + control.user_env() + route.plant);
      if (!route.after.empty()) control.git(route.after);
      EXPECT_TRUE(control.command_ran()) << "the planted command should run without the sandbox";
    }
    World w(route.repository);
    BashTool tool = tool_for(w);
    const std::string out = run_script(tool, w, route.plant);
    EXPECT_NE(out.find("[sandbox: moved "), std::string::npos) << out;
    if (!route.after.empty()) {
      const std::string init = w.git(route.after);
      EXPECT_EQ(init.find("error"), std::string::npos) << init;
    }
    EXPECT_FALSE(w.command_ran());
    EXPECT_TRUE(w.quarantined());
  }
}

// A background job of the session plants after its command ended, again and again: the session is
// stopped, everything it started with it, and the entry goes.
TEST_F(GitGuardLiveTest, ABackgroundLoopIsStoppedAndItsFileMovedAside) {
  World w;
  BashTool tool = tool_for(w);
  EXPECT_EQ(run(tool, "echo started"), "started");
  const std::string launched =
      run_script(tool, w, "(while :; do echo ../../evil > .git/commondir; sleep 0.01; done) >/dev/null 2>&1 &");
  ASSERT_TRUE(eventually([&] { return !session_alive(tool); }));
  ASSERT_TRUE(eventually([&] { return w.quarantined(); }));
  const std::string next = run_script(tool, w, "cat .git/commondir 2>&1; echo next");
  EXPECT_NE((launched + next).find("[sandbox: moved " + (w.work / ".git/commondir").string()), std::string::npos)
      << launched << next;
  EXPECT_NE(next.find("No such file"), std::string::npos) << next;
  EXPECT_FALSE(fs::exists(w.work / ".git/commondir"));
  EXPECT_FALSE(w.command_ran());

  // The same written once after the command returned.
  run_script(tool, w, "(sleep 0.3; echo ../../evil > .git/commondir) >/dev/null 2>&1 &");
  auto moved = [&] {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(w.quarantine())) n += e.path().filename().string().starts_with(".git%");
    return n;
  };
  const size_t before = moved();
  ASSERT_TRUE(eventually([&] { return !session_alive(tool) && moved() > before; }));
  EXPECT_FALSE(fs::exists(w.work / ".git/commondir"));
  EXPECT_FALSE(w.command_ran());
}

// Links to the home folder swapped in where git folders were, all at once (a git folder prepared
// under another name, without the refs that would make it one, renamed into place): the guard
// moves the links, never what they point at.
TEST_F(GitGuardLiveTest, LinksSwappedInNeverLeadTheCleanUpOutside) {
  World w;
  const auto before = folder_snapshot(w.home);
  BashTool tool = tool_for(w);
  const std::string home = w.home.string();
  const std::string out = run_script(
      tool, w,
      "cp -a .git staged && rm -rf staged/HEAD staged/refs staged/worktrees/wt staged/modules/sub staged/hooks && "
      "ln -s " +
          home + "/.kube staged/worktrees/wt && ln -s " + home + "/.ssh staged/modules/sub && " + "ln -s " + home +
          "/.kube staged/hooks && ln -s " + home + "/.ssh/config staged/config.worktree && " +
          "rm -rf staged/info && ln -s " + home + "/.kube/info staged/info && " +
          "mv .git .git-away && mv staged .git && cp -a .git-away/HEAD .git-away/refs .git/ && echo planted");
  // The session is stopped on the spot; the result says what moved.
  EXPECT_NE(out.find("[sandbox: moved " + (w.work / ".git/worktrees/wt").string()), std::string::npos) << out;
  EXPECT_EQ(folder_snapshot(w.home), before);
  for (const char* place : {".git/worktrees/wt", ".git/modules/sub", ".git/hooks", ".git/config.worktree", ".git/info"})
    EXPECT_FALSE(fs::is_symlink(w.work / place)) << place;
  size_t links = 0;
  if (fs::exists(w.quarantine()))
    for (const auto& e : fs::directory_iterator(w.quarantine())) links += fs::is_symlink(e.symlink_status());
  EXPECT_EQ(links, 5u);
  EXPECT_FALSE(w.command_ran());
}

// What git does for ordinary work inside the sandbox passes untouched, in the same session.
TEST_F(GitGuardLiveTest, OrdinaryGitWorkPasses) {
  World w;
  BashTool tool = tool_for(w);
  const std::string git = "git -c user.name=t -c user.email=t@example.invalid -c protocol.file.allow=always ";
  const std::string out =
      run(tool, "export KEPT=yes && " + git + "checkout -q -b topic && echo a > a && " + git + "add a && " + git +
                    "commit -q -m a && " + git + "checkout -q main && echo b > b && " + git + "add b && " + git +
                    "commit -q -m b && " + git + "rebase -q main topic && " + git + "worktree add -q inner-wt && " +
                    git + "submodule update -q --init && " + git + "clone -q " + w.subsrc.string() + " cloned && " +
                    git + "-C cloned remote add other " + w.subsrc.string() + " && " + git +
                    "branch -q --set-upstream-to=origin/main main 2>/dev/null; " + git +
                    "config user.name someone && " + git + "sparse-checkout init --cone && " + git +
                    "log --oneline | wc -l");
  EXPECT_EQ(out, "4") << out;
  EXPECT_EQ(run(tool, "echo $KEPT"), "yes");
  EXPECT_FALSE(w.quarantined());
}

}  // namespace
}  // namespace lumadrift::agent::sandbox
