/*
 * Checks the configuration reader, the allow list and the attribute test from two sides. Fixed
 * texts pin which entries are refused and which texts are unreadable as a whole, and a round trip
 * pins that rendering loses nothing. The last test runs the installed git through ordinary work in
 * a scratch folder and expects no refused entry in the configuration files it leaves. So the fixed
 * cases catch a list that is too wide, and real git catches one that is too narrow.
 */
#include "agent-core/src/sandbox/git_config.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "agent-core/src/sandbox/git_guard.h"
#include "agent-core/src/tools/testing/scratch_dir.h"

namespace lumadrift::agent::sandbox {
namespace {

namespace fs = std::filesystem;

// Keys of entries a text holds that git's ordinary work does not write; "unreadable" when the text
// cannot be read for certain.
std::string refused(const std::string& text) {
  // Refused entries are joined by one space in file order, each in the text() form. An empty
  // result therefore means that the text was read and every entry passed.
  auto entries = parse_git_config(text);
  if (!entries) return "unreadable";
  std::string out;
  for (const auto& e : *entries)
    if (!allowed_git_config_entry(e)) out += (out.empty() ? "" : " ") + e.text();
  return out;
}

TEST(GitConfigTest, OnlyWhatGitWritesForOrdinaryWorkPasses) {
  // Each row pairs a text with what refused() must return for it. Section and key names come back
  // in lower case, and an unquoted semicolon starts a comment: "pager = less; touch x" yields only
  // "less", while the quoted form keeps the whole value.
  const struct {
    const char* text;
    const char* refused;
  } cases[] = {
      {"[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n\tbare = false\n\tlogallrefupdates = true\n", ""},
      {"# comment\n; another\n[core]\n\tbare = false # trailing\n\tsymlinks\n", ""},
      {"[remote \"origin\"]\n\turl = ../b\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n[branch \"main\"]\n"
       "\tremote = origin\n\tmerge = refs/heads/main\n",
       ""},
      {"[submodule \"s\"]\n\turl = ../s\n\tactive = true\n\tupdate = rebase\n", ""},
      {"[extensions]\n\tobjectFormat = sha256\n\tworktreeConfig = true\n", ""},
      {"\xEF\xBB\xBF[core]\r\n\tbare = false\r\n", ""},
      {"[pull]\n\trebase = false\n[push]\n\tautoSetupRemote = true\n[merge]\n\tff = only\n", ""},
      {"[diff]\n\texternal = touch x\n", "diff.external=touch x"},
      {"[merge]\n\ttool = x\n", "merge.tool=x"},
      {"[credential]\n\thelper = !touch x\n", "credential.helper=!touch x"},
      // What runs programs, by every spelling git accepts.
      {"[core]\n\tfsmonitor = touch x\n", "core.fsmonitor=touch x"},
      {"[CORE]\n\tFsMonitor=\"touch x\"\n", "core.fsmonitor=touch x"},
      {"[core] fsmonitor = x\n", "core.fsmonitor=x"},
      {"[core]\n\thooksPath = /tmp/h\n", "core.hookspath=/tmp/h"},
      {"[core]\n\tpager = less; touch x\n", "core.pager=less"},
      {"[core]\n\tpager = \"less; touch x\"\n", "core.pager=less; touch x"},
      {"[include]\n\tpath = ../evil\n", "include.path=../evil"},
      {"[includeIf \"gitdir:/\"]\n\tpath = ../evil\n", "includeif.gitdir:/.path=../evil"},
      {"[alias]\n\tst = !touch x\n", "alias.st=!touch x"},
      {"[remote \"o\"]\n\turl = x\n\tuploadpack = touch x\n", "remote.o.uploadpack=touch x"},
      {"[submodule \"s\"]\n\tupdate = !touch x\n", "submodule.s.update=!touch x"},
      {"[core.x]\n\tfsmonitor = y\n", "core.x.fsmonitor=y"},
      {"[filter \"lfs\"]\n\tclean = touch x\n", "filter.lfs.clean=touch x"},
      // Lines git might read otherwise than a simple reader: refused whole.
      {"[core]\n\tbare = false \\\n\tfsmonitor = x\n", "unreadable"},
      {"[core]\n\tbare = \"false\n\tfsmonitor = x\n", "unreadable"},
      {"fsmonitor = x\n[core]\n", "unreadable"},
      {"[core\n\tfsmonitor = x\n", "unreadable"},
      {"[remote \"o]\n", "unreadable"},
  };
  for (const auto& c : cases) EXPECT_EQ(refused(c.text), c.refused) << c.text;
  // A NUL byte in a value: the cases above are C strings, which end at one.
  EXPECT_EQ(refused(std::string("[core]\n\tbare = false\0\n", 21)), "unreadable");
  // The explicit length keeps the NUL, at offset 21, inside the string. Here it opens a line
  // instead of ending a value, and the text must still be refused whole.
  EXPECT_EQ(refused(std::string("[core]\n\tbare = false\n\0\tfsmonitor = x\n", 35)), "unreadable");
}

TEST(GitConfigTest, RenderedEntriesReadBackTheSame) {
  // The values are chosen to break a careless writer: a quote in the subsection, "#" and ";" that
  // would start a comment, a leading space that would be trimmed, and newline, tab and backslash
  // escapes.
  auto entries = parse_git_config(
      "[core]\n\tbare = false\n[remote \"o \\\"q\\\"\"]\n\turl = \"/a b/#c;d\"\n\tfetch = \" lead\"\n"
      "[branch \"x\"]\n\tdescription = \"two\\nlines\\tand\\\\\"\n");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_EQ((*entries)[1].subsection, "o \"q\"");
  EXPECT_EQ((*entries)[1].value, "/a b/#c;d");
  EXPECT_EQ((*entries)[2].value, " lead");
  EXPECT_EQ((*entries)[3].value, "two\nlines\tand\\");
  // Compares the parsed entries and not the text, so the layout may change as long as the meaning
  // survives.
  EXPECT_EQ(parse_git_config(render_git_config(*entries)), entries) << render_git_config(*entries);
}

TEST(GitConfigTest, AttributesThatNameADriver) {
  // None of these select a driver: a comment, plain text attributes, and diff and merge switched
  // off by a minus.
  EXPECT_FALSE(attributes_name_a_driver("# filter=x\n*.txt text eol=lf\n*.bin -diff -merge binary\n"));
  EXPECT_TRUE(attributes_name_a_driver("* filter=evil\n"));
  EXPECT_TRUE(attributes_name_a_driver("*.c\tdiff=evil\n"));
  EXPECT_TRUE(attributes_name_a_driver("[attr]mine merge=evil\n"));
  EXPECT_TRUE(attributes_name_a_driver("* FILTER=evil\n"));
}

// The subshell's parentheses put the whole chain's stderr into the returned text, which serves as
// the log when the test fails.
std::string sh(const std::string& command) {
  std::string text;
  if (FILE* p = ::popen(("(" + command + ") 2>&1").c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    ::pclose(p);
  }
  return text;
}

// What this machine's git writes while creating, cloning, adding worktrees and submodules, tracking
// branches, narrowing a checkout and rebasing.
TEST(GitConfigTest, EveryConfigurationGitWritesPasses) {
  if (::access("/usr/bin/git", X_OK) != 0) GTEST_SKIP() << "git is needed";
  agent::testing::ScratchDir dir;
  const std::string d = dir.path.string();
  // Keeps the machine's own configuration out of the run. The identity and the local file
  // protocol, which the submodule steps need, are passed with -c and so are not written to the
  // repository's configuration.
  const std::string git = "env -u GIT_DIR HOME=" + d +
                          " GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c user.name=t -c "
                          "user.email=t@example.invalid -c protocol.file.allow=always -c init.defaultBranch=main";
  // Steps are chained with &&, so the first failure ends the run and its message is the last thing
  // in the log.
  const std::string log =
      sh("cd " + d + " && " + git + " init -q a && cd a && " + git + " commit -q --allow-empty -m 1 && " + git +
         " init -q --bare ../b && " + git + " remote add origin ../b && " + git + " push -q -u origin HEAD && " + git +
         " init -q ../s && " + git + " -C ../s commit -q --allow-empty -m s && " + git +
         " submodule add -q ../s sub && " + git + " commit -qm sub && " + git + " worktree add -q ../wt && " + git +
         " checkout -q -b x && " + git + " commit -q --allow-empty -m 2 && " + git + " rebase -q main && " + git +
         " sparse-checkout init --cone && " + git + " config user.name someone && " + git +
         " branch -q --set-upstream-to=origin/main x && cd .. && " + git + " clone -q --recurse-submodules a c && " +
         git + " init -q --object-format=sha256 h && " + git + " clone -q --mirror a m.git");
  size_t seen = 0;
  for (auto it = fs::recursive_directory_iterator(dir.path); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (name != "config" && name != "config.worktree") continue;
    std::ifstream in(it->path());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(refused(text.str()), "") << it->path() << "\n" << text.str();
    ++seen;
  }
  // Without this floor the test would pass on an empty folder when git fails early.
  EXPECT_GE(seen, 8u) << log;
}

}  // namespace
}  // namespace lumadrift::agent::sandbox
