/*
 * Runs walk() over small temporary trees and compares the files it visits with an expected set.
 * The widest test asks git itself which of the same paths it ignores and demands the exact
 * complement, so the expectations there are not written by hand. The others pin down what git
 * cannot judge: ".ignore" files outside a repository, a root below the repository's top, override
 * globs, types, depth and cancellation. A last test feeds IgnoreRules directly with a pattern it
 * cannot use.
 */
#include "agent-core/src/walker/walk.h"

#include <cstdio>
#include <set>

#include <gtest/gtest.h>

#include "agent-core/src/testing/temp_tree.h"
#include "agent-core/src/walker/ignore_rules.h"

namespace lumadrift::agent::walker {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// Collecting into a set makes the comparison independent of the order in which the operating
// system lists a folder. The visitor returns true each time, so the walk is not cut short from
// here.
std::set<std::string> listed(const fs::path& root, const WalkOptions& options = {}) {
  std::set<std::string> out;
  walk(root, options, [&](const fs::path& p) {
    out.insert(p.lexically_relative(root).generic_string());
    return true;
  });
  return out;
}

// The paths git reports ignored, of those given.
std::set<std::string> git_ignored(const TempTree& tree, const std::vector<std::string>& paths) {
  const fs::path list = tree.base() / "paths.txt";
  {
    // The inner scope closes the stream, which flushes the list before git reads it.
    std::ofstream out(list);
    for (const auto& p : paths) out << p << '\n';
  }
  // With --no-index git judges the paths by the patterns alone, and GIT_CONFIG_NOSYSTEM keeps the
  // machine's own settings out of the answer.
  const std::string command = "cd '" + tree.root.string() +
                              "' && GIT_CONFIG_NOSYSTEM=1 git check-ignore --no-index --stdin < '" + list.string() +
                              "'";
  std::set<std::string> out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char line[4096];
  while (pipe && std::fgets(line, sizeof(line), pipe)) {
    std::string s(line);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    out.insert(s);
  }
  if (pipe) ::pclose(pipe);
  return out;
}

TEST(Walk, AgreesWithGitOnWhatIsIgnored) {
  TempTree tree(/*isolate_git=*/true);
  ASSERT_EQ(tree.sh("git init -q ."), 0);
  tree.file(".gitignore",
            "# build output\n*.log\n!keep.log\nbuild/\n/top-only.txt\ndocs/**/*.tmp\nsub/anchored.txt\n"
            "foo[0-9].c\n\\#hash.txt\ntrail\\ \nspaced.txt   \n*.o\ncache/**\nlib/*/gen.js\n?.q\n");
  // The deeper "!*.log" overrides the root's "*.log": sub/app.log is kept although app.log is
  // ignored.
  tree.file("sub/.gitignore", "local.txt\n!*.log\nnested/\n/only-here.txt\n");
  tree.file(".git/info/exclude", "excluded.txt\n");
  tree.file("../home/.config/git/ignore", "global.txt\n");
  const std::vector<std::string> files = {
      "a.txt",
      "app.log",
      "keep.log",
      "build/out.txt",
      "sub/build/x.txt",
      "top-only.txt",
      "sub/top-only.txt",
      "docs/a/b.tmp",
      "docs/c.tmp",
      "docs/c.txt",
      "sub/anchored.txt",
      "other/sub/anchored.txt",
      "foo1.c",
      "fooa.c",
      "#hash.txt",
      "trail ",
      "spaced.txt",
      "x.o",
      "sub/local.txt",
      "sub/app.log",
      "sub/nested/n.txt",
      "sub/only-here.txt",
      "sub/deeper/only-here.txt",
      "excluded.txt",
      "sub/excluded.txt",
      "global.txt",
      "deep/er/global.txt",
      "cache/a/b.txt",
      "lib/x/gen.js",
      "lib/x/y/gen.js",
      "a.q",
      "ab.q",
  };
  for (const auto& f : files) tree.file(f);
  const auto ignored = git_ignored(tree, files);
  // An empty answer would mean git gave no verdict to compare with, so the test ends here.
  ASSERT_FALSE(ignored.empty()) << "git check-ignore did not run";
  const auto walked = listed(tree.root);
  for (const auto& f : files) {
    // None of the paths has a name starting with a dot, so the hidden rule cannot blur the
    // comparison.
    EXPECT_EQ(walked.count(f) == 1, ignored.count(f) == 0)
        << f << (ignored.count(f) ? " ignored by git" : " kept by git");
  }
}

TEST(Walk, IgnoreFilesApplyOutsideRepositoriesButGitignoreDoesNot) {
  TempTree tree(/*isolate_git=*/true);
  tree.file(".ignore", "skip-me.txt\n");
  tree.file(".gitignore", "not-a-repo.txt\n");
  tree.file("skip-me.txt");
  tree.file("not-a-repo.txt");
  tree.file(".hidden");
  EXPECT_EQ(listed(tree.root), (std::set<std::string>{"not-a-repo.txt"}));
}

TEST(Walk, ParentIgnoreFilesCountForASubfolderRoot) {
  TempTree tree(/*isolate_git=*/true);
  ASSERT_EQ(tree.sh("git init -q ."), 0);
  tree.file(".gitignore", "*.gen\nsrc/skip/\n");
  tree.file("src/a.gen");
  tree.file("src/a.c");
  tree.file("src/skip/b.c");
  // The root's own entries are matched relative to the parent's ignore file.
  EXPECT_EQ(listed(tree.root / "src"), (std::set<std::string>{"a.c"}));
}

TEST(Walk, OverridesAdmitHiddenAndIgnoredFilesAndExcludeOthers) {
  TempTree tree(/*isolate_git=*/true);
  ASSERT_EQ(tree.sh("git init -q ."), 0);
  tree.file(".gitignore", "ignored.rs\nout/\n");
  for (auto f : {"a.rs", "ignored.rs", ".hidden.rs", "b.md", "sub/c.rs", "out/d.rs", ".dir/e.rs"}) tree.file(f);
  WalkOptions rs;
  // out/d.rs and .dir/e.rs stay out although their names match: "*.rs" admits neither folder, so
  // the walk does not enter them.
  rs.globs = {"*.rs"};
  EXPECT_EQ(listed(tree.root, rs), (std::set<std::string>{"a.rs", "ignored.rs", ".hidden.rs", "sub/c.rs"}));
  WalkOptions anchored;
  anchored.globs = {"sub/*.rs"};
  EXPECT_EQ(listed(tree.root, anchored), (std::set<std::string>{"sub/c.rs"}));
  WalkOptions negated;
  // With only a "!" glob nothing is admitted specially, so the hidden and ignore rules still drop
  // .hidden.rs and ignored.rs.
  negated.globs = {"!*.md"};
  EXPECT_EQ(listed(tree.root, negated), (std::set<std::string>{"a.rs", "sub/c.rs"}));
}

TEST(Walk, TypesDepthAndErrors) {
  TempTree tree;
  for (auto f : {"a.py", "b.rs", "Makefile", "d1/d2/c.py", ".hidden.py"}) tree.file(f);
  WalkOptions py;
  py.types = {"py"};
  // A file of a selected type counts as admitted against the hidden rule.
  EXPECT_EQ(listed(tree.root, py), (std::set<std::string>{"a.py", "d1/d2/c.py", ".hidden.py"}));
  WalkOptions make;
  make.types = {"make"};
  EXPECT_EQ(listed(tree.root, make), (std::set<std::string>{"Makefile"}));
  WalkOptions shallow;
  // d1/d2/c.py lies at depth 3 and is left out; the files directly under the root are at depth 1.
  shallow.max_depth = 2;
  EXPECT_EQ(listed(tree.root, shallow), (std::set<std::string>{"a.py", "b.rs", "Makefile"}));
  WalkOptions unknown;
  unknown.types = {"klingon"};
  // The inner catch checks the message and rethrows, so the outer macro can check the type as
  // well.
  EXPECT_THROW(
      {
        try {
          listed(tree.root, unknown);
        } catch (const WalkError& e) {
          EXPECT_EQ(e.message(), "type matcher build failed: unrecognized file type: klingon");
          throw;
        }
      },
      WalkError);
  WalkOptions bad;
  bad.globs = {"[a"};
  EXPECT_THROW(listed(tree.root, bad), WalkError);
}

TEST(Walk, CancelledWalkStops) {
  TempTree tree;
  for (int i = 0; i < 5; ++i) tree.file("d" + std::to_string(i) + "/f.txt");
  WalkOptions options;
  options.cancel.cancel();
  EXPECT_TRUE(listed(tree.root, options).empty());
}

TEST(IgnoreRules, BadLinesAreSkippedAlone) {
  IgnoreRules rules;
  // The return value counts the rejected lines, here one, and the pattern after it must still
  // work.
  EXPECT_EQ(rules.add_text("[unclosed\n*.tmp\n"), 1u);
  EXPECT_EQ(rules.matched("a/b.tmp", false), MatchResult::Ignore);
  EXPECT_EQ(rules.matched("a/b.txt", false), MatchResult::None);
}

}  // namespace
}  // namespace lumadrift::agent::walker
