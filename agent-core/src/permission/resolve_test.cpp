/*
 * Pins down what resolve_in decides for a tool call: allow it, ask the user, hand it to a judge or
 * refuse it, given the mode, the gate's context, the session grants and the JSON arguments. The
 * bash helper takes a mode and a command line; calls to other tools pass their arguments directly.
 * Both read ctx and grants, which a test changes as it goes, so the order of statements inside a
 * test matters, while gtest builds a new fixture for the next one. A check looks at the kind
 * first, then at the warning a prompt carries or at the source named in a judge's request. Nothing
 * is executed: links and files on disk matter because the gate resolves paths through them.
 */
#include "agent-core/src/permission/resolve.h"

#include <fstream>

#include <gtest/gtest.h>

#include "agent-core/src/permission/unhidden_secrets.h"
#include "agent-core/src/policy/path_policy.h"
#include "agent-core/src/testing/gate_fixture.h"

namespace lumadrift::agent::permission {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Kind = GateDecision::Kind;

// Adds a scratch folder to the shared gate fixture, so that the context has a second folder
// besides the workspace.
class ResolveIn : public testing::GateFixture {
 protected:
  // The folder is created as well as named, so paths below it can be resolved on disk.
  ResolveIn() {
    ctx.scratch_dir = f.root / "scratch";
    fs::create_directories(*ctx.scratch_dir);
  }
};

// Separates two kinds of bad input. An object whose command is missing or of the wrong type is
// allowed in every mode, even Ask without a grant, while arguments that are not an object are
// refused in every mode, whatever the tool is called.
TEST_F(ResolveIn, AskUserMissingCommandAndArgumentsThatAreNotAnObject) {
  for (auto mode : {PermissionMode::Ask, PermissionMode::Auto, PermissionMode::Yolo}) {
    EXPECT_EQ(resolve_in(mode, ctx, "ask_user", json::object(), grants).kind(), Kind::Allow);
    // The number 3 is not a command line, but the arguments are still an object, so this takes the
    // allowed path and not the refusal below.
    EXPECT_EQ(resolve_in(mode, ctx, "bash", json{{"command", 3}}, grants).kind(), Kind::Allow);
    // A tool that read values by position would run what the gate never saw.
    for (const char* tool : {"bash", "ask_user", "write", "mcp_tool_use", "some_mcp_tool"}) {
      // One array, one bare string and one number. json::array and the parentheses matter here,
      // since braces could build another JSON shape. The refusal also holds for ask_user, which is
      // allowed above when it gets an empty object.
      for (const json& args : {json::array({"rm -rf ~/x"}), json("rm -rf ~/x"), json(5)}) {
        auto d = resolve_in(mode, ctx, tool, args, grants);
        EXPECT_EQ(d.kind(), Kind::Deny) << tool << " " << args.dump();
        EXPECT_EQ(d.message(), "tool arguments must be a JSON object");
      }
    }
  }
}

// The same protected write has two outcomes: Yolo never asks, so it must refuse, while Ask turns
// it into a prompt with a warning. A hard block does not wait for a mode that can ask.
TEST_F(ResolveIn, HardBlocksAndProtectedWritesInYolo) {
  // The harmless ls in front shows that the whole list is judged, not just its first command.
  auto blocked = bash(PermissionMode::Yolo, "ls; rm -rf /");
  EXPECT_EQ(blocked.kind(), Kind::Deny);
  EXPECT_EQ(blocked.message(), "Blocked: recursive deletion of root filesystem");
  auto yolo = bash(PermissionMode::Yolo, "echo x > ~/.aws/config");
  EXPECT_EQ(yolo.kind(), Kind::Deny);
  EXPECT_EQ(yolo.message(),
            "Write blocked: credential store (~/.aws). This location is protected in yolo mode; ask the user to make "
            "this change or switch to a mode that can ask.");
  auto ask = bash(PermissionMode::Ask, "echo x > ~/.aws/config");
  EXPECT_EQ(ask.kind(), Kind::Ask);
  // ASSERT stops the test here if there is no warning, because the next lines dereference it.
  ASSERT_TRUE(ask.warning());
  EXPECT_EQ(ask.warning()->kind, ForcedPromptKind::SensitiveWrite);
  EXPECT_EQ(ask.warning()->detail, "Writes to a credential store (~/.aws)");
  // A link planted in the project does not hide the app's data folder.
  EXPECT_EQ(bash(PermissionMode::Yolo, "cp x appdata/data.db").kind(), Kind::Deny);
}

// Deleting outside the workspace is allowed in Yolo, asked about in Ask and judged in Auto.
TEST_F(ResolveIn, DeletionsOutsideTheWorkspace) {
  // The warning speaks of an existing path, so the folder has to be there first. It survives the
  // rm lines below, since the gate decides about them without running them.
  fs::create_directories(f.home / "build");
  EXPECT_EQ(bash(PermissionMode::Yolo, "rm -rf ~/build").kind(), Kind::Allow);
  // Six spellings of one deletion must all name the same folder. In "cd ~ && rm -rf build", for
  // example, the relative name is resolved against the home that cd moved to, not against the
  // project; in the others the rm hides behind &, a newline, $HOME or the word command.
  for (auto command : {"rm -rf ~/build", "ls & rm -rf ~/build", "cd ~ && rm -rf build", "rm -rf $HOME/build",
                       "command rm -rf ~/build", "ls\nrm -rf ~/build"}) {
    auto d = bash(PermissionMode::Ask, command);
    ASSERT_TRUE(d.warning()) << command;
    EXPECT_EQ(d.warning()->kind, ForcedPromptKind::OutsideDeletion) << command;
    EXPECT_EQ(d.warning()->detail,
              "Permanently deletes an existing path outside the workspace: " + (f.home / "build").string());
  }
  auto judged = bash(PermissionMode::Auto, "rm -rf ~/build");
  ASSERT_EQ(judged.kind(), Kind::Judge);
  EXPECT_EQ(judged.request()->source, JudgmentSource::OutsideDeletion);
}

// Moves one context from sandboxed to unsandboxed and then adds a grant, so each block depends on
// the state the one before it left.
TEST_F(ResolveIn, SandboxAndGrants) {
  ctx.sandboxed = true;
  // No grant exists yet: the sandbox alone is enough for a command that stays inside it.
  EXPECT_EQ(bash(PermissionMode::Ask, "ls -la").kind(), Kind::Allow);
  auto outside = bash(PermissionMode::Auto, "touch " + (f.outside / "x").string());
  ASSERT_EQ(outside.kind(), Kind::Judge);
  EXPECT_EQ(outside.request()->source, JudgmentSource::OutOfWorkspaceWrite);

  ctx.sandboxed = false;
  auto unsandboxed = bash(PermissionMode::Ask, "ls -la");
  EXPECT_EQ(unsandboxed.kind(), Kind::Ask);
  // An ordinary prompt carries no warning; warnings mark the prompts with a specific reason.
  EXPECT_FALSE(unsandboxed.warning());
  EXPECT_EQ(bash(PermissionMode::Auto, "ls -la").request()->source, JudgmentSource::UnsandboxedBash);
  grants.grant_scope(GrantScope::bash({"ls"}));
  EXPECT_EQ(bash(PermissionMode::Ask, "ls -la").kind(), Kind::Allow);
  // The ls grant covers ls with its options but not the rm after the semicolon, so one uncovered
  // command brings the prompt back for the whole line.
  EXPECT_EQ(bash(PermissionMode::Ask, "ls -la; rm x").kind(), Kind::Ask);
}

// Where the sandbox cannot hide the workspace's secrets files, the question about them comes
// before anything else a sandboxed command may run; a refusal by policy still comes first, and
// the yes covers the files named, so a file found later is asked about alone.
TEST_F(ResolveIn, UnhiddenSecretsAreAskedAboutBeforeTheCommandRuns) {
  // The sandbox would otherwise let a plain ls through, so the prompts below come from the listed
  // secrets.
  ctx.sandboxed = true;
  const fs::path ws = fs::canonical(f.project);
  // The test lists these paths in the context without writing the files. Four are given because
  // the warning names three and counts the rest: ".env, a/.pgpass, b/.netrc and 1 more".
  ctx.unhidden_secrets = {ws / ".env", ws / "a/.pgpass", ws / "b/.netrc", ws / "secrets/.npmrc"};
  // On their own these three would give different results: ls is allowed, the touch is a write
  // outside the workspace and the substitution is a security prompt. The question about secrets
  // must win over each of them.
  for (const std::string& command :
       std::vector<std::string>{"ls", "touch " + (f.outside / "x").string(), "echo $(whoami)"}) {
    auto asked = bash(PermissionMode::Ask, command);
    ASSERT_EQ(asked.kind(), Kind::Ask) << command;
    EXPECT_EQ(asked.subject(), command);
    ASSERT_TRUE(asked.warning());
    EXPECT_EQ(asked.warning()->kind, ForcedPromptKind::SensitiveRead);
    EXPECT_TRUE(asked.warning()->detail.ends_with(": .env, a/.pgpass, b/.netrc and 1 more")) << asked.warning()->detail;
    auto judged = bash(PermissionMode::Auto, command);
    ASSERT_EQ(judged.kind(), Kind::Judge) << command;
    EXPECT_EQ(judged.request()->source, JudgmentSource::SensitiveRead);
  }
  // The secrets are still unanswered here, yet the hard block refuses instead of asking.
  EXPECT_EQ(bash(PermissionMode::Ask, "ls; rm -rf /").kind(), Kind::Deny);

  // Plays the user's yes: the keys of the pending question go into the session grants, one for
  // what was asked, and the same commands are then decided again.
  const auto secrets = unhidden_secrets(ctx, grants);
  ASSERT_TRUE(secrets);
  for (const auto& key : secrets->keys()) grants.insert(key);
  EXPECT_EQ(bash(PermissionMode::Ask, "ls").kind(), Kind::Allow);
  // With the secrets answered, the touch falls back to its own reason, so the yes did not approve
  // the command as a whole.
  EXPECT_EQ(bash(PermissionMode::Auto, "touch " + (f.outside / "x").string()).request()->source,
            JudgmentSource::OutOfWorkspaceWrite);
  // A fifth path has no key among the grants. The warning must end with this name alone, without
  // repeating the four already answered.
  ctx.unhidden_secrets.push_back(ws / "z/.env.local");
  auto later = bash(PermissionMode::Ask, "ls");
  ASSERT_TRUE(later.warning());
  EXPECT_TRUE(later.warning()->detail.ends_with(": z/.env.local")) << later.warning()->detail;
  // Without the sandbox every command is asked about anyway.
  ctx.sandboxed = false;
  EXPECT_FALSE(bash(PermissionMode::Ask, "ls").warning());
}

// The first call is made without the sandbox or open network set here and must warn; with both
// set, the same command passes without a grant.
TEST_F(ResolveIn, NetworkPrompts) {
  auto off = bash(PermissionMode::Ask, "curl https://example.com");
  ASSERT_TRUE(off.warning());
  EXPECT_EQ(off.warning()->kind, ForcedPromptKind::Network);
  // The detail pairs the program with the host and leaves out the scheme.
  EXPECT_EQ(off.warning()->detail, "curl -> example.com");
  ctx.sandboxed = true;
  ctx.network_open = true;
  EXPECT_EQ(bash(PermissionMode::Ask, "curl https://example.com").kind(), Kind::Allow);
}

// Commands the gate cannot vouch for still get a prompt, each with its own kind: Security for
// shell constructs such as a substitution, Unparsed for a line it could not analyze.
TEST_F(ResolveIn, SecurityAndUnparsedPrompts) {
  auto security = bash(PermissionMode::Ask, "echo $(whoami)");
  ASSERT_TRUE(security.warning());
  EXPECT_EQ(security.warning()->kind, ForcedPromptKind::Security);
  // The line is 10006 characters long, five for "echo " and 10001 for the argument, which is
  // enough to be reported as too long.
  auto unparsed = bash(PermissionMode::Ask, "echo " + std::string(10001, 'a'));
  ASSERT_TRUE(unparsed.warning());
  EXPECT_EQ(unparsed.warning()->kind, ForcedPromptKind::Unparsed);
  EXPECT_EQ(unparsed.warning()->detail, "Command could not be fully analyzed (too long or unparseable)");
  // A sandboxed command whose only warning is a redirection into the workspace needs no prompt.
  ctx.sandboxed = true;
  EXPECT_EQ(bash(PermissionMode::Ask, "ls > listing.txt").kind(), Kind::Allow);
  // Input redirection is treated differently from output into the workspace: it still prompts
  // inside the sandbox.
  auto input = bash(PermissionMode::Ask, "sort < listing.txt");
  ASSERT_TRUE(input.warning());
  EXPECT_EQ(input.warning()->kind, ForcedPromptKind::Security);
}

// Covers the mode's own rule for workspace edits, a protected target, and then the reach of a
// directory grant against a tool grant.
TEST_F(ResolveIn, FileTools) {
  json inside{{"path", (f.project / "src/a.cpp").string()}};
  EXPECT_EQ(resolve_in(PermissionMode::Auto, ctx, "edit", inside, grants).kind(), Kind::Allow);
  EXPECT_EQ(resolve_in(PermissionMode::Ask, ctx, "edit", inside, grants).kind(), Kind::Ask);
  // "rc" lies in the project but leads to ~/.bashrc, as the message shows. The file tool is
  // refused even in Ask, where a bash write to a protected place can be put to the user.
  auto refused = resolve_in(PermissionMode::Ask, ctx, "write", json{{"path", "rc"}}, grants);
  EXPECT_EQ(refused.kind(), Kind::Deny);
  EXPECT_EQ(refused.message(), "Write blocked: protected user file (~/.bashrc)");

  // A separate set of grants keeps this case apart from the empty member. The folder is given in
  // canonical form, the form in which the edited path is compared with it.
  SessionGrants dir;
  dir.grant_scope(GrantScope::directory("edit", (fs::canonical(f.project) / "src").string()));
  EXPECT_EQ(resolve_in(PermissionMode::Ask, ctx, "edit", inside, dir).kind(), Kind::Allow);
  // A relative path has no key path: only the tool's own grant lets it through.
  EXPECT_EQ(resolve_in(PermissionMode::Ask, ctx, "edit", json{{"path", "src/a.cpp"}}, dir).kind(), Kind::Ask);
  SessionGrants tool;
  tool.grant_scope(GrantScope::for_tool("edit"));
  EXPECT_EQ(resolve_in(PermissionMode::Ask, ctx, "edit", json{{"path", "src/a.cpp"}}, tool).kind(), Kind::Allow);
}

// A link planted in the project followed by "..": the gate judges where the kernel goes, in every
// mode that asks, so neither the Auto rule for workspace writes nor a grant covers it.
TEST_F(ResolveIn, LinkThenDotDotIsJudgedWhereItLeads) {
  // Read as text, out/../home/.bashrc collapses to home/.bashrc inside the project. The kernel
  // follows the link out first, so ".." is the parent of the outside folder and the path ends in
  // the user's real home. The paths below rest on that difference.
  const std::string p = f.project.string();
  SessionGrants project_grant;
  project_grant.grant_scope(GrantScope::directory("write", fs::canonical(f.project).string()));
  for (PermissionMode mode : {PermissionMode::Ask, PermissionMode::Auto}) {
    // The second path doubles its slashes, which must not change where it leads.
    for (const std::string& path : {p + "/out/../home/.bashrc", p + "//out//..//home//.profile"}) {
      auto d = resolve_in(mode, ctx, "write", json{{"path", path}}, grants);
      EXPECT_EQ(d.kind(), Kind::Deny) << path;
    }
    for (const std::string& path : {p + "/appdata/x.json", p + "/out/../home/.local/share/app.lumadrift.desktop/x",
                                    std::string("/proc/self/environ"), std::string("/proc/self/root/tmp/x")}) {
      auto d = resolve_in(mode, ctx, "edit", json{{"path", path}}, grants);
      EXPECT_EQ(d.kind(), Kind::Deny) << path;
    }
    // The weaker groups ask instead.
    EXPECT_NE(resolve_in(mode, ctx, "write", json{{"path", p + "/out/../home/.aws/credentials"}}, grants).kind(),
              Kind::Allow);
    // Reading the same startup file is not refused as writing it is, but the warning is there in
    // Auto as well as in Ask.
    EXPECT_EQ(resolve_in(mode, ctx, "read", json{{"path", p + "/out/../home/.bashrc"}}, grants).warning()->kind,
              ForcedPromptKind::SensitiveRead);
    // Outside the project although the text says inside: reviewed or asked, never allowed.
    const std::string outside = p + "/out/../elsewhere/existing.txt";
    EXPECT_NE(resolve_in(mode, ctx, "write", json{{"path", outside}}, grants).kind(), Kind::Allow);
    EXPECT_NE(resolve_in(mode, ctx, "write", json{{"path", outside}}, project_grant).kind(), Kind::Allow);
    // The helper must agree with the gate for both the absolute and the relative form.
    EXPECT_FALSE(inside_workspace(outside, f.project));
    EXPECT_FALSE(inside_workspace("out/../elsewhere/existing.txt", f.project));
  }
  // A ".." is not rejected for its own sake: with no link leading away, src/../a.txt is still a
  // file of the project.
  EXPECT_TRUE(inside_workspace("src/../a.txt", f.project));
}

TEST_F(ResolveIn, ReadTools) {
  EXPECT_EQ(resolve_in(PermissionMode::Ask, ctx, "read", json{{"path", (f.home / ".ssh/id_ed25519").string()}}, grants)
                .kind(),
            Kind::Allow);  // the read tool refuses it itself
  auto weak = resolve_in(PermissionMode::Ask, ctx, "read", json{{"path", "~/.bashrc"}}, grants);
  EXPECT_EQ(weak.kind(), Kind::Allow);  // "~" is not expanded by the read tool: a plain relative name
  // The subject keeps the path as the caller wrote it, while the warning names the file behind the
  // link.
  auto rc = resolve_in(PermissionMode::Ask, ctx, "read", json{{"path", "rc"}}, grants);
  ASSERT_EQ(rc.kind(), Kind::Ask);
  EXPECT_EQ(rc.subject(), "rc");
  EXPECT_EQ(rc.warning()->detail, "Reads a shell configuration file, which may contain secrets: ~/.bashrc");
  // Fetching a private address needs a yes, whereas a public host below passes in Ask without a
  // grant.
  auto fetch = resolve_in(PermissionMode::Ask, ctx, "web_fetch", json{{"url", "http://192.168.1.1/admin"}}, grants);
  ASSERT_TRUE(fetch.warning());
  EXPECT_EQ(fetch.warning()->kind, ForcedPromptKind::PrivateNetwork);
  EXPECT_EQ(resolve_in(PermissionMode::Ask, ctx, "web_fetch", json{{"url", "https://example.com"}}, grants).kind(),
            Kind::Allow);
}

// Tool names are matched with their case, so "Read" is not the read tool. Auto hands it to the
// judge and Yolo lets it run.
TEST_F(ResolveIn, UnknownTools) {
  auto unknown = resolve_in(PermissionMode::Auto, ctx, "Read", json::object(), grants);
  ASSERT_EQ(unknown.kind(), Kind::Judge);
  EXPECT_EQ(unknown.request()->source, JudgmentSource::UnknownTool);
  EXPECT_EQ(resolve_in(PermissionMode::Yolo, ctx, "Read", json::object(), grants).kind(), Kind::Allow);
}

// Needs no fixture: these helpers are checked on plain values and on paths that need not exist.
TEST(PermissionTypes, TiersJailRootsAndWorkspace) {
  EXPECT_EQ(tier_for_tool("read"), PermissionTier::Read);
  // A name that matches no known tool exactly falls into the Exec tier, not into the tier of the
  // similar name.
  EXPECT_EQ(tier_for_tool("Read"), PermissionTier::Exec);
  EXPECT_EQ(tier_for_tool("kill_shell"), PermissionTier::Exec);
  GateContext c;
  c.scratch_dir = fs::path("/s");
  // With no workspace set, the scratch folder fills both places, so the list still has two
  // entries; setting a workspace replaces the first.
  EXPECT_EQ(c.jail_roots(), (std::vector<fs::path>{"/s", "/s"}));
  c.workspace = fs::path("/w");
  EXPECT_EQ(c.jail_roots(), (std::vector<fs::path>{"/w", "/s"}));
  // The workspace folder itself does not count as inside. Relative paths start from it: "a/../b"
  // stays at /no-such-ws/b, while "../b" becomes /b and is outside.
  EXPECT_FALSE(inside_workspace("/no-such-ws", "/no-such-ws"));
  EXPECT_TRUE(inside_workspace("a/../b", "/no-such-ws"));
  EXPECT_FALSE(inside_workspace("../b", "/no-such-ws"));
}

// Another program's data in the home folder is read only after the user's yes (Ask) or the judge's
// (Auto); the user's own documents read as before; a workspace in a hidden folder of the home is the
// conversation's own.
TEST_F(ResolveIn, ReadsOfAnotherProgramsDataInTheHomeAreProtected) {
  const std::string token = (f.home / ".config/tool/token").string();
  auto asked = resolve_in(PermissionMode::Ask, ctx, "read", json{{"path", token}}, grants);
  EXPECT_EQ(asked.kind(), Kind::Ask);
  ASSERT_TRUE(asked.warning());
  EXPECT_EQ(asked.warning()->kind, ForcedPromptKind::SensitiveRead);
  EXPECT_EQ(asked.warning()->detail,
            "Reads a private program data file, which may contain secrets: ~/.config/tool/token");
  EXPECT_EQ(resolve_in(PermissionMode::Auto, ctx, "read", json{{"path", token}}, grants).kind(), Kind::Judge);
  EXPECT_EQ(resolve_in(PermissionMode::Ask, ctx, "read", json{{"path", (f.home / "Documents/a.txt").string()}}, grants)
                .kind(),
            Kind::Allow);
  // Works on a copy of the context, so the other checks keep the original workspace. The project
  // sits below .local, which would otherwise count as another program's data.
  GateContext hidden = ctx;
  hidden.workspace = f.home / ".local/src/project";
  fs::create_directories(*hidden.workspace);
  EXPECT_EQ(resolve_in(PermissionMode::Ask, hidden, "read", json{{"path", (*hidden.workspace / "main.c").string()}},
                       grants)
                .kind(),
            Kind::Allow);
  // The home folder itself as the workspace makes nothing of it the conversation's own.
  GateContext whole = ctx;
  // If the home counted as a workspace like the one above, every program's data in it would become
  // readable without a question.
  whole.workspace = f.home;
  EXPECT_EQ(resolve_in(PermissionMode::Ask, whole, "read", json{{"path", token}}, grants).kind(), Kind::Ask);
}

// A project's registry configuration reads as any file does; once it holds a token it is read only
// after the user's yes, as another program's data is, and a search leaves it out.
TEST_F(ResolveIn, AConfigurationFileWithATokenIsAProtectedRead) {
  // Both files bear the same name, so the name alone cannot decide.
  const fs::path settings = f.project / ".npmrc", token = f.project / "secrets/.npmrc";
  fs::create_directories(token.parent_path());
  // Each temporary stream closes at the end of its statement, so the text is on disk before the
  // gate looks at it.
  std::ofstream(settings) << "registry=https://registry.example.invalid/\n";
  std::ofstream(token) << "//registry.example.invalid/:_authToken=npm_abc123\n";
  EXPECT_EQ(resolve_in(PermissionMode::Ask, ctx, "read", json{{"path", settings.string()}}, grants).kind(),
            Kind::Allow);
  auto asked = resolve_in(PermissionMode::Ask, ctx, "read", json{{"path", token.string()}}, grants);
  ASSERT_EQ(asked.kind(), Kind::Ask);
  ASSERT_TRUE(asked.warning());
  EXPECT_EQ(asked.warning()->kind, ForcedPromptKind::SensitiveRead);
  EXPECT_EQ(asked.warning()->detail, "Reads a credential configuration file, which may contain secrets: .npmrc");
  EXPECT_EQ(resolve_in(PermissionMode::Auto, ctx, "read", json{{"path", token.string()}}, grants).kind(), Kind::Judge);
  // The classifier must agree with the gate: the file that needs a yes is skipped by a walk, and
  // the one read freely is not.
  const path_policy::ReadClassifier classifier;
  EXPECT_TRUE(classifier.walk_skips(token, false));
  EXPECT_FALSE(classifier.walk_skips(settings, false));
}

}  // namespace
}  // namespace lumadrift::agent::permission
