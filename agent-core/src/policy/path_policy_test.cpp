/*
 * Pins down which paths the policy refuses, which it only flags as weak, and which it lets
 * through, by comparing exact message texts and resolved paths. Most tests first build a
 * FixtureHome, whose home, project and data folders supply the paths, and then ask either the free
 * check functions or a ReadClassifier. The fixture has to exist before a classifier is made,
 * because the constructor snapshots the home folder and the private lists. Links inside the
 * fixture's project lead to protected places, so the same rules are exercised on the written and
 * on the resolved form. The last two tests go below the policy, to the lexical and physical path
 * functions it rests on.
 */
#include "agent-core/src/policy/path_policy.h"

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent-core/src/testing/fixture_home.h"

namespace lumadrift::agent::path_policy {
namespace {

namespace fs = std::filesystem;
using testing::FixtureHome;

TEST(PathPolicy, ReadRefusalsAndWeakGroups) {
  FixtureHome f;
  EXPECT_EQ(check_read(f.home / ".ssh/id_ed25519"), "Read blocked: cloud and tool credentials (~/.ssh)");
  // No refusal does not mean no classification: check_read drops weak blocks, while classify_read
  // on the next line still returns this one.
  EXPECT_EQ(check_read(f.home / ".bashrc"), std::nullopt);
  auto weak = classify_read(f.home / ".bashrc");
  ASSERT_TRUE(weak);
  EXPECT_EQ(weak->label, "shell configuration");
  EXPECT_TRUE(weak->weak);
  EXPECT_EQ(check_read(f.project / "app/.env.local"), "Read blocked: secrets file (.env.local)");
  // The secrets rule goes by the file name but does not take in everything that starts with
  // ".env": ".env.local" is refused, ".env.example" reads freely.
  EXPECT_EQ(check_read(f.project / ".env.example"), std::nullopt);
  EXPECT_EQ(check_read("/etc/shadow"), "Read blocked: sensitive system file (/etc/shadow)");
  // A link inside the project is judged by where it leads.
  EXPECT_EQ(check_read(f.project / "creds"), "Read blocked: cloud and tool credentials (~/.aws)");
}

// Reads of the home folder outside the workspace: browser, messenger, wallet and keyring stores are
// refused outright (whatever the mode); another program's hidden data is a protected read (weak:
// the gate asks, or has it judged); the toolchain places, the user's own documents and named
// project folders read as before.
TEST(PathPolicy, HomeFolderReads) {
  FixtureHome f;
  struct Case {
    // Relative to the fixture's home folder; the loop joins it on.
    std::string path;
    std::optional<std::string> refusal;  // check_read's text
    // Set when only a weak block is expected. With both optionals empty the path must not be
    // classified at all.
    std::optional<std::string> weak_label;
  };
  const std::string home_private(kHomePrivateLabel);
  const std::vector<Case> cases = {
      {"snap/firefox/common/.mozilla/firefox/p.default/logins.json", "Read blocked: browser data (~/snap/firefox)", {}},
      {".var/app/org.chromium.Chromium/config/chromium/Default/Login Data",
       "Read blocked: browser data (~/.var/app/org.chromium.Chromium)",
       {}},
      {".mozilla/firefox/p.default/key4.db", "Read blocked: browser data (~/.mozilla/firefox)", {}},
      {".thunderbird/p.default/logins.json", "Read blocked: messenger or mail data (~/.thunderbird)", {}},
      {".config/Signal/config.json", "Read blocked: messenger or mail data (~/.config/Signal)", {}},
      {".local/share/TelegramDesktop/tdata/key_datas",
       "Read blocked: messenger or mail data (~/.local/share/TelegramDesktop)",
       {}},
      {".config/Slack/Cookies", "Read blocked: messenger or mail data (~/.config/Slack)", {}},
      {".config/discord/Local Storage/x.log", "Read blocked: messenger or mail data (~/.config/discord)", {}},
      {".bitcoin/wallet.dat", "Read blocked: wallet or keyring (~/.bitcoin)", {}},
      {".electrum/wallets/default_wallet", "Read blocked: wallet or keyring (~/.electrum)", {}},
      {".local/share/kwalletd/kdewallet.kwl", "Read blocked: wallet or keyring (~/.local/share/kwalletd)", {}},
      {".local/share/keyrings/login.keyring",
       "Read blocked: password manager or keychain (~/.local/share/keyrings)",
       {}},
      {".config/onedrive/refresh_token", {}, home_private},
      {".cache/someapp/token", {}, home_private},
      {".config/Code/User/globalStorage/storage.json", {}, home_private},
      {".local/share/recently-used.xbel", {}, home_private},
      {".subversion/auth/svn.simple/x", {}, home_private},
      {"snap/other/common/data", {}, home_private},
      {".bashrc", {}, "shell configuration"},
      {".cargo/registry/src/index/serde-1.0/src/lib.rs", {}, {}},
      {".rustup/toolchains/stable/lib/rustlib/x", {}, {}},
      {".local/lib/python3.11/site-packages/x.py", {}, {}},
      {".local/bin/tool", {}, {}},
      {".npm/_cacache/index", {}, {}},
      {"go/pkg/mod/example.com/x/y.go", {}, {}},
      {"Documents/report.txt", {}, {}},
      {"Desktop/notes.md", {}, {}},
      {"project/src/main.cpp", {}, {}},
      {".local/share/app.lumadrift.desktop/skills/x/SKILL.md", {}, {}},
  };
  for (const Case& c : cases) {
    const fs::path p = f.home / c.path;
    // Runs for the weak rows too, where refusal is empty: this proves that a weak block never
    // turns into a refusal text.
    EXPECT_EQ(check_read(p), c.refusal) << c.path;
    auto block = classify_read(p);
    if (c.weak_label) {
      ASSERT_TRUE(block) << c.path;
      EXPECT_TRUE(block->weak) << c.path;
      EXPECT_EQ(block->label, *c.weak_label) << c.path;
    } else if (!c.refusal) {
      // Catches a weak block on an ordinary path, which check_read alone would hide. The message
      // is evaluated only when the expectation fails, so an empty optional is not dereferenced.
      EXPECT_FALSE(block) << c.path << ": " << block->message();
    }
  }
  // A grep or glob of the home folder leaves another program's data out; one started in such a
  // place (after the user's yes, or the workspace itself) reads what is there.
  const ReadClassifier classifier;
  // The home folder itself does not count as private data, so a walk from there gets base_private
  // false and skips ".config/tool/token" below.
  EXPECT_FALSE(classifier.walk_base_private(f.home));
  EXPECT_TRUE(classifier.walk_skips(f.home / ".config/tool/token", false));
  EXPECT_TRUE(classifier.walk_base_private(f.home / ".config/tool"));
  EXPECT_FALSE(classifier.walk_skips(f.home / ".config/tool/token", true));
  // A private base lifts only the home folder's private-data rule. The ".env" file is also a
  // secrets file, and that block still keeps it out of the walk.
  EXPECT_TRUE(classifier.walk_skips(f.home / ".config/tool/.env", true));
}

// The folders below the home are built once per home: a classifier made after HOME changes must
// judge by the new home and no longer by the old one.
TEST(PathPolicy, ClassifiersFollowAChangedHome) {
  // Kept outside the block because the first fixture and its home member are gone by the time the
  // old path is judged again.
  fs::path first_home;
  {
    FixtureHome first;
    first_home = first.home;
    // Besides checking the first home, this makes a classifier for it, so folders built for that
    // home already exist when the second classifier asks for its own.
    EXPECT_TRUE(ReadClassifier().classify(first.home / ".ssh/id_ed25519"));
  }
  FixtureHome second;
  const ReadClassifier classifier;
  auto block = classifier.classify(second.home / ".ssh/id_ed25519");
  ASSERT_TRUE(block);
  EXPECT_EQ(block->label, "cloud and tool credentials");
  // The lexical form needs no disk, so the answer does not depend on whether the first home still
  // exists. A match here would mean that folders of the old home were reused.
  EXPECT_FALSE(classifier.classify_lexical(first_home / ".ssh/id_ed25519"));
  EXPECT_FALSE(classifier.classify_write(first_home / ".aws/credentials"));
  EXPECT_TRUE(classifier.classify_write(second.home / ".aws/credentials"));
}

TEST(PathPolicy, PrivateFoldersAndTheirExceptions) {
  FixtureHome f;
  // The message names the private folder that matched, not the file asked for.
  EXPECT_EQ(check_read(f.data / "data.db"), "Read blocked: LumaDrift app data (" + f.data.string() + ")");
  // The skills folder lies inside the private data folder but is covered by an exception, so it
  // stays readable.
  EXPECT_EQ(check_read(f.data / "skills/x/SKILL.md"), std::nullopt);
  EXPECT_EQ(check_read(f.project / "appdata/data.db"), "Read blocked: LumaDrift app data (" + f.data.string() + ")");
  // The last name need not exist: "appdata" is a link to the data folder, and "new.db" is judged
  // as a file that would be created there.
  auto w = ReadClassifier().classify_write(f.project / "appdata/new.db");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->label, kAppDataLabel);
}

TEST(PathPolicy, WriteRefusals) {
  FixtureHome f;
  struct Case {
    fs::path path;
    std::optional<std::string> refusal;
  };
  // Entries match in different ways. "~/.bashrc" also covers names that go on from it, such as
  // ".bashrc.bak", while "~/.ssh/" ends in a slash and so leaves ".sshx" alone. "/etc" itself
  // passes, though what lies below it is refused.
  for (const auto& c : std::vector<Case>{
           {"/etc/hosts", "Write blocked: protected system directory (/etc/hosts)"},
           {"/usr/local/bin/x", "Write blocked: protected system directory (/usr/local/bin/x)"},
           {"/Library/x", "Write blocked: protected system directory (/Library/x)"},
           {"/etc", std::nullopt},
           {f.home / ".bashrc.bak", "Write blocked: protected user file (~/.bashrc)"},
           {f.home / ".ssh/config", "Write blocked: protected user file (~/.ssh/)"},
           {f.home / ".sshx", std::nullopt},
           {"/repo/.git/hooks/pre-commit", "Write blocked: protected repository path (.git/hooks/)"},
           {"/repo/.git/config", "Write blocked: protected repository path (.git/config)"},
           {"/repo/.git/HEAD", "Write blocked: protected repository path (.git/HEAD)"},
           {"/repo/.github/x", std::nullopt},
           // The physical destination counts: links inside the project lead to protected files.
           {f.project / "rc", "Write blocked: protected user file (~/.bashrc)"},
           {f.project / "hooks/pre-commit", "Write blocked: protected repository path (.git/hooks/)"},
       })
    EXPECT_EQ(check_write(c.path), c.refusal) << c.path;
}

// Inside any git folder, submodules' and worktrees' too, only git's ordinary work may change; the
// file tools, which do none of it, write nothing there.
TEST(PathPolicy, GitFoldersAllowOnlyOrdinaryWork) {
  FixtureHome f;
  // Stops at the bracket because the matched part differs from row to row; the loop compares only
  // this beginning.
  const std::string blocked = "Write blocked: protected repository path (";
  struct Case {
    std::string inside;  // below /repo/.git
    bool refused;
  };
  // An unknown name such as "anything-new" is refused, so the rule lists what git's ordinary work
  // touches and not what is dangerous. "modules/libs/deep/sub/config" covers a submodule whose
  // name itself holds slashes.
  for (const auto& c : std::vector<Case>{
           {"commondir", true},
           {"gitdir", true},
           {"config.worktree", true},
           {"info/attributes", true},
           {"objects/info/alternates", true},
           {"modules/sub/config", true},
           {"modules/libs/deep/sub/config", true},
           {"modules/sub/hooks/post-checkout", true},
           {"modules/sub/commondir", true},
           {"worktrees/wt/commondir", true},
           {"worktrees/wt/gitdir", true},
           {"worktrees/wt/config.worktree", true},
           {"anything-new", true},
           {"COMMIT_EDITMSG", false},
           {"index.lock", false},
           {"packed-refs", false},
           {"logs/HEAD", false},
           {"rebase-merge/done", false},
           {"modules/sub/refs/heads/main", false},
           {"modules/sub/index", false},
           {"worktrees/wt/index", false},
           {"worktrees/wt/HEAD", false},
       }) {
    const fs::path path = fs::path("/repo/.git") / c.inside;
    auto refusal = check_write(path);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.inside << ": " << refusal.value_or("");
    if (refusal) {
      EXPECT_TRUE(refusal->starts_with(blocked)) << *refusal;
    }
    // Outside the branch on purpose: "index.lock" passes check_write, yet the file tools must be
    // refused there as well.
    EXPECT_TRUE(check_tool_write(path)) << c.inside;
  }
  // A ".git" file names the folder git reads: rewriting it is refused too.
  EXPECT_EQ(check_write("/repo/sub/.git"), blocked + ".git)");
  // The whole component has to be ".git"; ".gitignore" and ".github" merely begin with it.
  EXPECT_EQ(check_tool_write("/repo/.gitignore"), std::nullopt);
  EXPECT_EQ(check_tool_write("/repo/.github/workflows/ci.yml"), std::nullopt);
}

TEST(PathPolicy, HomePrefixIsComponentWise) {
  FixtureHome f;
  // A sibling whose name merely begins with the home folder's name is not inside it.
  EXPECT_EQ(check_write(fs::path(f.home.string() + ".bashrc")), std::nullopt);
}

TEST(PathPolicy, DanglingLinkIsJudgedByTheFileItWouldCreate) {
  FixtureHome f;
  // The name "zrc" matches no rule, so the refusal can come only from following the link to its
  // target.
  fs::create_symlink(f.home / ".zshrc", f.project / "zrc");
  EXPECT_EQ(check_write(f.project / "zrc"), "Write blocked: protected user file (~/.zshrc)");
}

TEST(PathPolicy, CheckBlockedPath) {
  FixtureHome f;
  EXPECT_EQ(check_blocked_path("  /etc/shadow  "), "Read blocked: sensitive system file (/etc/shadow)");
  EXPECT_EQ(check_blocked_path("~/.ssh/id_ed25519"), "Read blocked: cloud and tool credentials (~/.ssh)");
  // After "~/" is cut off, "/.ssh/id_ed25519" remains, which is absolute. Joining that with
  // std::filesystem would replace the home folder, so extra slashes must go first.
  EXPECT_EQ(check_blocked_path("~//.ssh/id_ed25519"), "Read blocked: cloud and tool credentials (~/.ssh)");
  EXPECT_EQ(check_blocked_path("~///.ssh/id_ed25519"), "Read blocked: cloud and tool credentials (~/.ssh)");
  // Reading this file is not refused; the text is also judged as a write, and that gives the
  // message.
  EXPECT_EQ(check_blocked_path("/etc/hosts"), "Write blocked: protected system directory (/etc/hosts)");
  EXPECT_EQ(check_blocked_path("hello"), std::nullopt);
  EXPECT_EQ(check_blocked_path("https://example.com/etc/shadow"), std::nullopt);
  // 11 + 4096 = 4107 bytes, above the 4,096 limit, so the text is not taken for a path although it
  // lies below "/etc".
  EXPECT_EQ(check_blocked_path("/etc/shadow" + std::string(4096, 'x')), std::nullopt);
}

TEST(PathPolicy, Normalisation) {
  // A leading ".." with nothing before it is dropped, for relative paths as well as at the root.
  EXPECT_EQ(normalize_path("../x"), fs::path("x"));
  EXPECT_EQ(normalize_path("/a/./b/../c"), fs::path("/a/c"));
  EXPECT_EQ(normalize_path("/../a"), fs::path("/a"));
}

// Resolution as the kernel walks: a link is replaced where it stands, so a later ".." leaves its
// target; what does not exist is appended as written; process entries stop the walk.
TEST(PathPolicy, ResolvesLinksBeforeDotDot) {
  testing::FixtureHome f;
  // Canonical, since the resolved results hold no links: a link in the way to the fixture's root
  // would make every expected path differ.
  const fs::path root = fs::canonical(f.root);
  fs::create_directory_symlink(root / "elsewhere", root / "home/project/chain");  // link to a link's target
  // A relative target starts from the link's own folder: "chain" leads to root/elsewhere, ".."
  // from there is root, and the rest gives root/home/.bashrc. Taken as text, "chain/.." would
  // cancel out and end in the project.
  fs::create_symlink("chain/../home/.bashrc", root / "home/project/relative");
  fs::create_symlink(root / "missing/file", root / "home/project/dangling");
  // "/proc/self" resolves to the folder of the running process, so the expected paths need its
  // number.
  const std::string pid = std::to_string(::getpid());
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"home/project/out/../home/.ssh/id_ed25519", "home/.ssh/id_ed25519"},
      {"home/project//out//..//home//.bashrc", "home/.bashrc"},
      {"home/project/relative", "home/.bashrc"},
      {"home/project/chain/../home/project/rc", "home/.bashrc"},
      {"home/project/dangling", "missing/file"},
      {"home/project/new/../x/./y/", "home/project/x/y"},
      {"home/project/appdata/../app.lumadrift.desktop/data.db", "home/.local/share/app.lumadrift.desktop/data.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_physical(root / c.in), root / c.want) << c.in;
  // With false the final link is left as it stands, giving the path of the link itself.
  EXPECT_EQ(resolve_physical(root / "home/project/rc", false), root / "home/project/rc");
  EXPECT_EQ(resolve_physical("/proc/self/root/etc/passwd"), fs::path("/proc/" + pid + "/root/etc/passwd"));
  // The ".." stays in the result: "cwd" is not followed, so its real parent is not known and
  // cancelling the two would name a different place.
  EXPECT_EQ(resolve_physical("/proc/self/cwd/../x"), fs::path("/proc/" + pid + "/cwd/../x"));
  EXPECT_EQ(resolve_physical("/dev/fd/0"), fs::path("/proc/" + pid + "/fd/0"));

  for (const char* p : {"/proc/1/environ", "/proc/self/mem", "/proc/7/task/9/cmdline", "/proc/7/fd/3", "/proc/7/root",
                        "/proc/7/cwd/x", "/proc/7/map_files", "/sys/firmware/acpi/tables/DSDT"})
    EXPECT_TRUE(is_process_private(p)) << p;
  // The rule is tied to certain entries below a process folder at the root: "status" is open, and
  // "/home/proc/7/environ" only looks alike.
  for (const char* p : {"/proc/cpuinfo", "/proc/7/status", "/proc", "/sys/class", "/home/proc/7/environ"})
    EXPECT_FALSE(is_process_private(p)) << p;
}

}  // namespace
}  // namespace lumadrift::agent::path_policy
