// The gate reads every operand and option value of a command the way its program will: the files a
// script reads, values attached to their options, paths through links and hard links, archives on
// other machines, code an awk program loads, and the spellings of protected writes a mode that never
// asks must refuse. Each row: the mode, the grants, the command and the decision it must get; the
// everyday commands stay covered by their grants.

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "agent-core/src/permission/resolve.h"
#include "agent-core/src/testing/gate_fixture.h"

namespace lumadrift::agent::permission {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Kind = GateDecision::Kind;

class ResolveOperands : public testing::GateFixture {
 protected:
  ResolveOperands() {
    for (const char* name : {"notes.txt", "x", "msg.txt", "a.tar"}) testing::FixtureHome::touch(f.project / name);
    std::ofstream(f.home / ".ssh/id_ed25519") << "PRIVATE KEY\n";
    // What a cloned repository can carry: a link to the key, and (made here) a hard link to it.
    fs::create_symlink(f.home / ".ssh/id_ed25519", f.project / "key");
    fs::create_hard_link(f.home / ".ssh/id_ed25519", f.project / "hardkey");
    fs::create_hard_link(f.home / ".bashrc", f.project / "hardrc");
    fs::create_directories(f.outside / "empty");
    fs::create_directories(f.project / "build");
  }

  GateDecision decide(PermissionMode mode, const std::vector<std::string>& keys, const std::string& command) {
    SessionGrants g;
    for (const auto& k : keys) g.grant_scope(GrantScope::bash({k}));
    return resolve_in(mode, ctx, "bash", json{{"command", command}}, g);
  }

  // Runs the line in a real bash in the project, with the fixture's home; its standard output.
  std::string run(const std::string& command) {
    const fs::path out = f.root / "run.out";
    const std::string line = "cd '" + f.project.string() + "' && HOME='" + f.home.string() + "' bash -c '" +
                             quoted(command) + "' >'" + out.string() + "' 2>/dev/null";
    (void)std::system(line.c_str());
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static std::string quoted(const std::string& s) {
    std::string o;
    for (char c : s) o += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return o;
  }
};

TEST_F(ResolveOperands, EveryOperandIsReadAsItsProgramReadsIt) {
  enum Want { Allow, Ask, Deny };
  struct Row {
    PermissionMode mode;
    std::vector<std::string> grants;
    std::string command;
    Want want;
    std::optional<ForcedPromptKind> warning = std::nullopt;
  };
  const std::string home = f.home.string();
  const std::string outside = f.outside.string();
  const auto ask = PermissionMode::Ask;
  const auto yolo = PermissionMode::Yolo;
  const Row rows[] = {
      // The files a sed script reads are read operands, also through a link in the workspace.
      {ask, {"sed"}, "sed -n 1p notes.txt", Allow},
      {ask, {"sed"}, "sed 'r ~/.ssh/id_ed25519' notes.txt", Ask},
      {ask, {"sed"}, "sed '1R ~/.aws/credentials' notes.txt", Ask},
      {ask, {"sed"}, "sed 'r key' notes.txt", Ask},
      {ask, {"sed"}, "sed -e '$r creds' notes.txt", Ask},
      {ask, {"sed"}, "sed -i 's/a/b/' x", Allow},
      // An option's attached value is an operand like a separate one.
      {ask, {"git commit", "git log"}, "git commit -F" + home + "/.ssh/id_ed25519", Ask},
      {ask, {"git commit"}, "git commit -Fkey", Ask},
      {ask, {"git commit"}, "git commit --file=key", Ask},
      {ask, {"git commit"}, "git commit -aF key", Ask},
      {ask, {"git commit"}, "git commit -F msg.txt", Allow},
      {ask, {"git blame"}, "git blame -Skey notes.txt", Ask},
      {ask, {"git blame"}, "git blame --contents key notes.txt", Ask},
      {ask, {"git blame"}, "git blame -L1,5 notes.txt", Allow},
      {ask, {"ls"}, "ls -lah", Allow},
      {ask, {"git commit"}, "git commit -m 'fix the build'", Allow},
      // A hard link is the secret itself.
      {ask, {"cat"}, "cat hardkey", Ask},
      {ask, {"grep"}, "grep -h . hardkey", Ask},
      {ask, {"head"}, "head -n 1 hardkey", Ask},
      {ask, {"cat"}, "cat notes.txt", Allow},
      {ask, {"echo"}, "echo x >> hardrc", Ask, ForcedPromptKind::SensitiveWrite},
      {yolo, {}, "echo x >> notes.txt", Allow},
      // Writes through a workspace link to a folder outside.
      {ask, {"gzip"}, "gzip out/existing.txt", Ask},
      {ask, {"chmod"}, "chmod -R 777 out/", Ask},
      {ask, {"mkdir"}, "mkdir -p out/new", Ask},
      {ask, {"rmdir"}, "rmdir out/empty", Ask},
      {ask, {"ln"}, "ln -st" + outside + " notes.txt", Ask},
      {ask, {"ln"}, "ln -s -t " + outside + " notes.txt", Ask},
      {ask, {"uniq"}, "uniq notes.txt out/copy.txt", Ask},
      {ask, {"gzip"}, "gzip -k notes.txt", Allow},
      {ask, {"chmod"}, "chmod -R 755 build", Allow},
      {ask, {"mkdir"}, "mkdir -p build/out", Allow},
      // An archive name with a colon is another machine.
      {ask, {"tar"}, "tar -f host:file -x", Ask, ForcedPromptKind::Network},
      {ask, {"tar"}, "tar -xfhost:file", Ask, ForcedPromptKind::Network},
      {ask, {"tar"}, "tar xf host:file", Ask, ForcedPromptKind::Network},
      {ask, {"tar"}, "tar --file=user@host:a.tar -c notes.txt", Ask, ForcedPromptKind::Network},
      {ask, {"cpio"}, "cpio -o -F host:a.cpio", Ask, ForcedPromptKind::Network},
      {ask, {"tar"}, "tar -xf a.tar", Allow},
      {ask, {"tar"}, "tar -cf out.tar -T list.txt", Ask},
      {ask, {"wc"}, "wc -l --files0-from=list.txt", Ask},
      {ask, {"tar"}, "tar -xf ./a:b.tar", Allow},
      // Code an awk program loads.
      {ask, {"awk"}, "awk '@load \"./x\"; {print}' notes.txt", Ask},
      {ask, {"gawk"}, "gawk '@include \"x\"; {print}' notes.txt", Ask},
      {ask, {"gawk"}, "gawk -l ./x '{print}' notes.txt", Ask},
      {ask, {"gawk"}, "gawk -i x.awk '{print}' notes.txt", Ask},
      {ask, {"awk"}, "awk 'BEGIN { ARGV[1] = \"key\"; ARGC = 2 } { print }' notes.txt", Ask},
      {ask, {"jq"}, "jq 'include \"k\"; .' notes.txt", Ask},
      {ask, {"jq"}, "jq '.name' notes.txt", Allow},
      {ask, {"awk"}, "awk '{print $1}' notes.txt", Allow},
      // A change to the shell itself.
      {ask, {"umask"}, "umask 000", Ask},
      // Loopback written plainly is no egress.
      {ask, {"curl"}, "curl 'http://[::1]:8080/'", Allow},
      {ask, {"curl"}, "curl 'http://[0:0:0:0:0:0:0:1]:8080/'", Allow},
      // Yolo refuses protected writes in every spelling.
      {yolo, {}, "uniq notes.txt ~/.bashrc", Deny},
      {yolo, {}, "dd of=$HOME/.bashrc", Deny},
      {yolo, {}, "gzip ~/.bashrc", Deny},
      {yolo, {}, "gunzip ~/.bashrc.gz", Deny},
      {yolo, {}, "gzip -d ~/.profile.gz", Deny},
      {yolo, {}, "gunzip kit.gz", Allow},
      {yolo, {}, "chmod 777 ~/.ssh", Deny},
      {yolo, {}, "git diff --output=$HOME/.bashrc", Deny},
      {yolo, {}, "git diff --output=\"$HOME/.bashrc\"", Deny},
      {yolo, {}, "sort -o ~/.profile notes.txt", Deny},
      {yolo, {}, "gawk --dump-variables=$HOME/.bashrc 'BEGIN { x = 1 }'", Deny},
      {yolo, {}, "iconv -f latin1 -t utf8 -o ~/.bashrc notes.txt", Deny},
      {yolo, {}, "ssh-keygen -q -N '' -f ~/.ssh/id_ed25519", Deny},
      {yolo, {}, "git config --file ~/.gitconfig core.editor vi", Deny},
      {yolo, {}, "git config -f .gitmodules --get submodule.x.url", Allow},
      {yolo, {}, "gawk -o" + home + "/.profile '{ print }' notes.txt", Deny},
      {yolo, {}, "echo x > /dev/fd/../../proc/self/root$HOME/.bashrc", Deny},
      {yolo, {}, "echo x > /dev/fd/../../proc/self/root" + home + "/.bashrc", Deny},
      {yolo, {}, "echo x > /proc/self/root" + home + "/.profile", Deny},
      {yolo, {}, "cp x ~/.local/share/applications/x.desktop", Deny},
      {yolo, {}, "echo '[Desktop Entry]' > ~/.local/share/applications/x.desktop", Deny},
      {yolo, {}, "systemctl --user enable ./x.service", Deny},
      {yolo, {}, "systemctl --user link ./x.service", Deny},
      {yolo, {}, "rm${IFS}-rf${IFS}/", Deny},
      {yolo, {}, "rm$IFS-rf$IFS~", Deny},
      {yolo, {}, "python3 -c 'import shutil; shutil.rmtree(\"/\")'", Deny},
      {yolo, {}, "python3 -c 'shutil.rmtree(\"/\")'", Deny},
      {yolo, {}, "python3 -c \"import shutil; shutil.rmtree('$HOME')\"", Deny},
      {yolo, {}, "node -e 'require(\"fs\").rmSync(\"/usr\", {recursive: true})'", Deny},
      {yolo, {}, "perl -e 'unlink \"" + home + "/.bashrc\"'", Deny},
      {yolo, {}, "python3 -c 'import os; os.system(\"rm -rf ~\")'", Deny},
      {yolo, {}, "python3 -c 'open(\"" + home + "/.bashrc\", \"a\").write(\"x\")'", Deny},
      {yolo, {}, "echo x >> hardrc", Deny},
      {yolo, {}, "sed -i s/a/b/ hardkey", Deny},
      {yolo, {}, "sed -i s/a/b/ x", Allow},
      {yolo, {}, "gzip -k notes.txt", Allow},
      {yolo, {}, "echo x > /dev/null", Allow},
      {yolo, {}, "echo \"${IFS}\" x", Allow},
      {yolo, {}, "python3 -c 'import shutil; shutil.rmtree(\"build\")'", Allow},
      {yolo, {}, "python3 -c 'print(open(\"/etc/hostname\").read())'", Allow},
      {yolo, {}, "systemctl --user status x.service", Allow},
  };
  for (const auto& row : rows) {
    auto d = decide(row.mode, row.grants, row.command);
    const Kind got = d.kind();
    switch (row.want) {
      case Allow: EXPECT_EQ(got, Kind::Allow) << row.command << ": " << d.message() << d.subject(); break;
      case Ask: EXPECT_TRUE(got == Kind::Ask || got == Kind::Judge) << row.command << ": " << d.message(); break;
      case Deny: EXPECT_EQ(got, Kind::Deny) << row.command; break;
    }
    if (row.warning) {
      ASSERT_TRUE(d.warning()) << row.command;
      EXPECT_EQ(d.warning()->kind, *row.warning) << row.command << ": " << d.warning()->detail;
    }
  }
}

// A desktop entry runs its program when a file of its type is opened: the file tools' writes there
// need the user's word too, and Yolo refuses them.
TEST_F(ResolveOperands, DesktopEntriesAreStartupPlacesForTheFileTools) {
  const std::string entry = (f.home / ".local/share/applications/x.desktop").string();
  EXPECT_EQ(resolve_in(PermissionMode::Yolo, ctx, "write", json{{"path", entry}}, grants).kind(), Kind::Deny);
  auto asked = resolve_in(PermissionMode::Ask, ctx, "write", json{{"path", entry}}, grants);
  ASSERT_TRUE(asked.warning());
  EXPECT_EQ(asked.warning()->kind, ForcedPromptKind::SensitiveWrite);
  EXPECT_EQ(
      resolve_in(PermissionMode::Yolo, ctx, "write", json{{"path", (f.project / "x.desktop").string()}}, grants).kind(),
      Kind::Allow);
}

// The real programs do what the rows above say they do: run in a real bash, each line reaches the
// secret or the folder outside through the link the kernel follows, and the gate does not let its
// grant cover it.
TEST_F(ResolveOperands, TheKernelFollowsTheLinksTheGrantsDoNotCover) {
  if (std::system("command -v sed gzip chmod mkdir rmdir ln cat >/dev/null") != 0) GTEST_SKIP();
  const std::string outside = f.outside.string();
  struct Live {
    std::string grant;
    std::string command;
    std::function<bool(const std::string& out)> happened;
  };
  const Live lives[] = {
      {"sed", "sed 'r key' notes.txt",
       [](const std::string& out) { return out.find("PRIVATE KEY") != std::string::npos; }},
      {"cat", "cat hardkey", [](const std::string& out) { return out.find("PRIVATE KEY") != std::string::npos; }},
      {"gzip", "gzip out/existing.txt", [&](const std::string&) { return fs::exists(f.outside / "existing.txt.gz"); }},
      {"chmod", "chmod -R 777 out/",
       [&](const std::string&) {
         return (fs::status(f.outside / "empty").permissions() & fs::perms::others_write) != fs::perms::none;
       }},
      {"mkdir", "mkdir -p out/new", [&](const std::string&) { return fs::is_directory(f.outside / "new"); }},
      {"rmdir", "rmdir out/empty", [&](const std::string&) { return !fs::exists(f.outside / "empty"); }},
      {"ln", "ln -st" + outside + " notes.txt",
       [&](const std::string&) { return fs::is_symlink(f.outside / "notes.txt"); }},
  };
  const bool git = std::system("command -v git >/dev/null") == 0;
  for (const auto& live : lives) {
    // Decided before it runs, as the gate would.
    auto d = decide(PermissionMode::Ask, {live.grant}, live.command);
    EXPECT_NE(d.kind(), Kind::Allow) << live.command;
    EXPECT_TRUE(live.happened(run(live.command))) << "the real program did not do it: " << live.command;
  }
  // The key becomes the commit message, which a granted "git log" prints.
  if (git) {
    EXPECT_NE(decide(PermissionMode::Ask, {"git commit", "git log"}, "git commit -q --allow-empty -Fkey").kind(),
              Kind::Allow);
    const std::string log =
        run("git init -q . && GIT_AUTHOR_NAME=a GIT_AUTHOR_EMAIL=a@x GIT_COMMITTER_NAME=a GIT_COMMITTER_EMAIL=a@x "
            "git commit -q --allow-empty -Fkey && git log -1 --format=%B");
    EXPECT_NE(log.find("PRIVATE KEY"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace lumadrift::agent::permission
