/*
 * Checks which paths a shell command would write or delete, and whether each one lies outside the
 * workspace or is protected. The table tests compare target words in the order they are found,
 * without resolving them. The later tests resolve such words against a directory and judge the
 * result, many of them against the home, project and outside folders of a FixtureHome. The
 * commands are only text handed to the readers, so the folders a judgement depends on have to
 * exist beforehand.
 */
#include "agent-core/src/bash_security/write_targets.h"

#include <gtest/gtest.h>

#include "agent-core/src/testing/fixture_home.h"

namespace lumadrift::agent::bash_security {
namespace {

namespace fs = std::filesystem;
using testing::FixtureHome;
using V = std::vector<std::string>;

// Order matters in the comparison: a destination folder comes first, then the names landing in it.
// "cp a b c dir" gives dir, dir/a, dir/b and dir/c, while "cp -r src dst", with one source and no
// trailing slash, gives dst alone.
TEST(WriteTargets, RedirectionsAndWritingPrograms) {
  struct Case {
    std::string command;
    V targets;
  };
  for (const auto& c : std::vector<Case>{
           {"echo hi > out.txt", {"out.txt"}},
           {"echo hi > /dev/null", {}},
           {"cmd 2>&1", {}},
           {"cmd >&2", {}},
           {"cmd 2>/dev/null", {}},
           {"cp a b c dir", {"dir", "dir/a", "dir/b", "dir/c"}},
           {"cp -t dir a b", {"dir", "dir/a", "dir/b"}},
           // Into a folder a source lands under its own name.
           {"cp x/.bashrc sub/", {"sub/", "sub/.bashrc"}},
           {"sed -n 'w out' f", {"out"}},
           {"mv --target-directory=dir a", {"dir", "dir/a"}},
           {"cp a", {}},
           {"cp -r src dst", {"dst"}},
           {"touch -d yesterday f", {"f"}},
           {"tee -a log.txt", {"log.txt"}},
           {"/usr/bin/tee x", {"x"}},
           // Words as bash reads them, whatever hides the program.
           {"\\tee x", {"x"}},
           {"command tee x", {"x"}},
           {"env FOO=1 tee x", {"x"}},
           {"(tee x)", {"x"}},
           {"tee 'my file'", {"my file"}},
           {"echo x > 'a b'", {"a b"}},
       })
    EXPECT_EQ(write_targets(c.command), c.targets) << c.command;
}

TEST(WriteTargets, LongCommandsStillGiveTheirRedirections) {
  // The padding takes the line past 10,000 characters. Of its three redirections, "2>&1" only
  // duplicates a descriptor and names no file, and the quoted name comes back without its quotes.
  std::string longer = "echo " + std::string(10001, 'a') + " > out.txt 2>&1 >\"q.txt\"";
  EXPECT_EQ(write_targets(longer), (V{"out.txt", "q.txt"}));
}

TEST(DeletionTargets, Table) {
  struct Case {
    std::string command;
    V targets;
  };
  for (const auto& c : std::vector<Case>{
           {"rm -rf -- -weird", {"-weird"}},
           {"rm -f a 'b c'", {"a", "b c"}},
           {"\\rm -rf x", {"x"}},
           {"command -p rm x", {"x"}},
           {"exec rm x", {"x"}},
           {"(rm x)", {"x"}},
           {"{ rm x; }", {"x"}},
           {"LD_PRELOAD=y rm x", {"x"}},
           {"rm x # y", {"x"}},
           {"ls", {}},
       })
    EXPECT_EQ(extract_deletion_targets(c.command), c.targets) << c.command;
}

TEST(ResolveTarget, HomeFormsAndDirectories) {
  FixtureHome f;
  EXPECT_EQ(resolve_target("~", std::nullopt), f.home);
  EXPECT_EQ(resolve_target("~/x", std::nullopt), f.home / "x");
  EXPECT_EQ(resolve_target("$HOME/x", std::nullopt), f.home / "x");
  // The word reaches the resolver with its double quotes still on, so they have to be removed
  // before the home folder is put in.
  EXPECT_EQ(resolve_target("\"${HOME}\"", std::nullopt), f.home);
  EXPECT_EQ(resolve_target("x", std::string("/w")), fs::path("/w/x"));
  EXPECT_EQ(resolve_target("/abs", std::string("/w")), fs::path("/abs"));
  EXPECT_TRUE(is_relative_target("x"));
  // A home form has no leading slash but still counts as absolute, since it expands to the home
  // folder and never joins a directory.
  EXPECT_FALSE(is_relative_target("$HOME/x"));
}

TEST(OutsideDeletion, JudgedWhereTheCommandRuns) {
  FixtureHome f;
  // A "build" folder exists in both home and project, so the same relative word shows which
  // directory it was resolved against.
  fs::create_directories(f.home / "build");
  fs::create_directories(f.project / "build");
  auto outside = [&](const std::string& command) {
    return outside_deletion_target(command, f.project, std::nullopt, {});
  };
  EXPECT_EQ(outside("rm -rf build"), std::nullopt);
  // A pattern is reported as the folder it matches in. The trailing slash is part of the expected
  // value, because filesystem paths with and without it compare unequal.
  EXPECT_EQ(outside("rm -rf ~/build/*"), f.home / "build/");
  EXPECT_EQ(outside("rm -rf \"$HOME\"/build/*"), f.home / "build/");
  EXPECT_EQ(outside("rm -rf $HOME/build"), f.home / "build");
  EXPECT_EQ(outside("rm *.o"), std::nullopt);
  // A target that does not exist is not reported, even though it would lie outside the project.
  EXPECT_EQ(outside("rm -rf ~/does-not-exist"), std::nullopt);
  // After a cd the same relative word names another folder.
  EXPECT_EQ(outside("cd ~ && rm -rf build"), f.home / "build");
  EXPECT_EQ(outside("cd .. && rm -rf project/build"), std::nullopt);
  // A link is deleted as itself, not its target.
  EXPECT_EQ(outside("rm out"), std::nullopt);
  EXPECT_EQ(outside("\\rm -rf " + f.outside.string()), f.outside);
  // Where a "cd" goes cannot be known: the relative word is reported.
  EXPECT_EQ(outside("cd $X && rm -rf build"), fs::path("build"));
}

TEST(OutsideWrites, ScopeAndLinks) {
  FixtureHome f;
  auto outside = [&](const std::string& command) {
    return outside_write_targets(command, f.project, std::nullopt, {});
  };
  EXPECT_TRUE(outside("echo x > notes.txt").empty());
  // A link inside the workspace that leads outside is an outside write target.
  EXPECT_EQ(outside("echo x > out/existing.txt"), (std::vector<fs::path>{fs::canonical(f.outside / "existing.txt")}));
  // No path can be named for "$OUT", so this list stays empty; an empty result therefore does not
  // prove that the command writes nothing.
  EXPECT_TRUE(outside("echo $HOME > $OUT").empty());
  EXPECT_EQ(outside("cd " + f.outside.string() + " && echo x > y.txt"), (std::vector<fs::path>{f.outside / "y.txt"}));
}

TEST(OutsideWrites, TemporaryFolder) {
  auto scope = WriteScope::make("/home/u/p", {});
  EXPECT_TRUE(scope.inside("/tmp/x"));
  // Only what lies below the temporary folder is inside, not the folder itself.
  EXPECT_FALSE(scope.inside("/tmp"));
  auto under_tmp = WriteScope::make("/tmp/ws", {});
  // With the workspace itself under /tmp, the temporary folder gives no extra room; otherwise the
  // sibling /tmp/other would count as inside.
  EXPECT_FALSE(under_tmp.inside("/tmp/other/x"));
}

TEST(CheckWriteTargets, PreFlightRefusals) {
  FixtureHome f;
  EXPECT_EQ(check_write_targets("echo x >> ~/.bashrc", {f.project}), "Write blocked: protected user file (~/.bashrc)");
  EXPECT_EQ(check_write_targets("echo x >> $HOME/.bashrc", {f.project}),
            "Write blocked: protected user file (~/.bashrc)");
  // The refusal names the file the word leads to, not the harmless-looking name written in the
  // command.
  EXPECT_EQ(check_write_targets("echo x > rc", {f.project}), "Write blocked: protected user file (~/.bashrc)");
  EXPECT_EQ(check_write_targets("cp evil hooks/pre-commit", {f.project}),
            "Write blocked: protected repository path (.git/hooks/)");
  // "config" alone names nothing protected; it does so only once joined to the directory set by
  // the "cd".
  EXPECT_EQ(check_write_targets("cd .git && tee config", {f.project}),
            "Write blocked: protected repository path (.git/config)");
  EXPECT_EQ(check_write_targets("echo x > notes.txt", {f.project}), std::nullopt);
  // Without candidates a relative word is checked as written, not against the process's directory.
  EXPECT_EQ(check_write_targets("echo x > .git/config", {}), "Write blocked: protected repository path (.git/config)");
}

TEST(WriteAskTarget, CredentialStoresAndAppData) {
  FixtureHome f;
  auto text = utf8_text(f.project);
  auto aws = write_ask_target("echo x > ~/.aws/config", text);
  // Stops the test here when there is no result, since the next lines dereference it.
  ASSERT_TRUE(aws);
  EXPECT_EQ(aws->label, "credential store");
  EXPECT_EQ(aws->matched, "~/.aws");
  auto app = write_ask_target("echo x > appdata/data.db", text);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->label, "LumaDrift app data");
  EXPECT_EQ(write_ask_target("echo x > notes.txt", text), std::nullopt);
}

// A folder's name is text only in its one well-formed encoding: an overlong "/" or a surrogate has
// the shape of UTF-8 but is none, and a folder so named is judged without a text.
TEST(Utf8Text, TakesOnlyWellFormedNames) {
  EXPECT_EQ(utf8_text("/home/\xC3\xA9t\xC3\xA9"), "/home/\xC3\xA9t\xC3\xA9");
  // The remaining cases are a byte that UTF-8 never uses, a value above U+10FFFF and a three-byte
  // sequence cut after two.
  for (const char* bad :
       {"/home/\xFF", "/home/a\xC0\xAF..", "/home/\xED\xA0\x80", "/home/\xF4\x90\x80\x80", "/home/\xE4\xB8"})
    EXPECT_EQ(utf8_text(bad), std::nullopt) << bad;
}

TEST(BashCwd, Make) {
  auto a = BashCwd::make(std::nullopt, fs::path("/w"), false);
  EXPECT_EQ(a.path, fs::path("/w"));
  EXPECT_TRUE(a.reliable);
  EXPECT_FALSE(BashCwd::make(std::nullopt, fs::path("/w"), true).reliable);
  EXPECT_EQ(BashCwd::make(std::string("sub"), fs::path("/w"), false).path, fs::path("/w/sub"));
  // An absolute workdir needs no session directory, so drift does not make it unreliable.
  auto abs = BashCwd::make(std::string("/x"), std::nullopt, true);
  EXPECT_EQ(abs.path, fs::path("/x"));
  EXPECT_TRUE(abs.reliable);
  // A relative workdir with nothing to join gives no path at all, rather than one relative to the
  // process.
  EXPECT_EQ(BashCwd::make(std::string("sub"), std::nullopt, false).path, std::nullopt);
}

}  // namespace
}  // namespace lumadrift::agent::bash_security
