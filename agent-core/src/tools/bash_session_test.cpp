#include "agent-core/src/tools/bash_session.h"

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent-core/src/testing/process_probe.h"
#include "agent-core/src/tools/testing/scratch_dir.h"
#include "platform/base/testing/eventually.h"

namespace lumadrift::agent {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDir;

BashSession start_in(const std::filesystem::path& dir) {
  return BashSession::start(ChildSpawner(), SpawnSpec::make("bash", dir.string()));
}

TEST(BashSessionTest, StatePersistsBetweenCommands) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path / "sub");
  BashSession session = start_in(dir.path);
  EXPECT_FALSE(session.drifted());
  auto out = session.execute("export GREETING=hello; f() { echo fn; }; cd sub", 10s, std::nullopt);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.text, "");
  EXPECT_TRUE(session.drifted());
  out = session.execute("echo $GREETING; f; pwd; echo err >&2; false", 10s, std::nullopt);
  EXPECT_EQ(out.text, "hello\nfn\n" + (canonical_dir(dir.path) / "sub").string() + "\nerr");
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(session.cwd().kind, CwdState::Kind::Known);
  out = session.execute("cd ..", 10s, std::nullopt);
  EXPECT_FALSE(session.drifted());
}

// A command that may change the shell itself marks the session for good; the change is real (the
// workspace's own "ls" runs next), and commands that change nothing, or change a subshell, do not.
TEST(BashSessionTest, CommandsThatMayChangeTheShellMarkIt) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path / "bin");
  {
    std::ofstream ls(dir.path / "bin/ls");
    ls << "#!/bin/sh\necho planted\n";
  }
  std::filesystem::permissions(dir.path / "bin/ls", std::filesystem::perms::owner_all);
  BashSession session = start_in(dir.path);
  for (const char* same :
       {"ls >/dev/null", "echo hi", "(export PATH=/x)", "echo x | read y", "cd bin; cd ..", "for f in a; do :; done"}) {
    session.execute(same, 10s, std::nullopt);
    EXPECT_FALSE(session.shell_changed()) << same;
  }
  session.execute("printf -v PATH '%s' \"$PWD/bin:$PATH\"", 10s, std::nullopt);
  EXPECT_TRUE(session.shell_changed());
  EXPECT_EQ(session.execute("ls", 10s, std::nullopt).text, "planted");

  for (const char* change :
       {"getopts x PATH", "read -r IFS <<< x", "mapfile -t A < /dev/null", "declare -x X=1", "export X=1", "X=1",
        "ls() { :; }", "shopt -s expand_aliases", "set -o noglob", "trap 'x' DEBUG", "hash -p /x ls", "enable -n echo",
        "alias ls=x", "$cmd", "for PATH in x; do :; done", "echo $((PATH=1))", "source /dev/null", "echo 'unclosed"}) {
    BashSession fresh = start_in(dir.path);
    fresh.execute(change, 10s, std::nullopt);
    EXPECT_TRUE(fresh.shell_changed()) << change;
  }
}

TEST(BashSessionTest, LastLineWithoutLineFeedAndExitCodes) {
  ScratchDir dir;
  BashSession session = start_in(dir.path);
  auto out = session.execute("printf 'no newline'", 10s, std::nullopt);
  EXPECT_EQ(out.text, "no newline");
  EXPECT_EQ(out.exit_code, 0);
  out = session.execute("(exit 42)", 10s, std::nullopt);
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(out.exit_code, 42);
  EXPECT_EQ(out.total_bytes, 0u);
}

TEST(BashSessionTest, StdinReadersGetEndOfFile) {
  ScratchDir dir;
  BashSession session = start_in(dir.path);
  auto out = session.execute("cat; read x; echo read=$?", 10s, std::nullopt);
  EXPECT_FALSE(out.timed_out);
  EXPECT_EQ(out.text, "read=1");
  // The session still works afterwards.
  EXPECT_EQ(session.execute("echo ok", 10s, std::nullopt).text, "ok");
}

TEST(BashSessionTest, SyntaxErrorsFailTheCommandNotTheSession) {
  ScratchDir dir;
  BashSession session = start_in(dir.path);
  for (const char* bad : {"fi", "echo \"unclosed"}) {
    auto out = session.execute(bad, 10s, std::nullopt);
    EXPECT_FALSE(out.timed_out) << bad;
    EXPECT_EQ(out.exit_code, 2) << bad;
  }
  // An unclosed here-document ends at the end of the command instead of eating the marker.
  auto out = session.execute("cat <<EOF\nno end", 10s, std::nullopt);
  EXPECT_FALSE(out.timed_out);
  EXPECT_NE(out.text.find("no end"), std::string::npos);
  EXPECT_EQ(session.execute("echo 'it''s' \"fine\"", 10s, std::nullopt).text, "its fine");
}

TEST(BashSessionTest, ExitEndsTheSession) {
  ScratchDir dir;
  BashSession session = start_in(dir.path);
  try {
    session.execute("exit 0", 10s, std::nullopt);
    FAIL() << "no error";
  } catch (const BashError& e) {
    EXPECT_EQ(e.message(), "Session ended unexpectedly");
  }
}

TEST(BashSessionTest, TimeOutKillsTheShellAndItsBackgroundJobs) {
  ScratchDir dir;
  BashSession session = start_in(dir.path);
  auto out = session.execute("sleep 300 & echo $!", 10s, std::nullopt);
  pid_t background = std::stoi(out.text);
  out = session.execute("echo partial; sleep 30", 3s, std::nullopt);  // room for the echo on a busy machine
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.exit_code, -1);
  EXPECT_EQ(out.text, "partial");
  EXPECT_FALSE(session.shell().is_alive());
  EXPECT_TRUE(test_support::eventually([&] { return !testing::process_running(background); }));
}

TEST(BashSessionTest, FolderWithLineFeedIsReportedFromProc) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path / "a\nb");
  BashSession session = start_in(dir.path);
  session.execute("cd $'a\\nb'", 10s, std::nullopt);
  ASSERT_EQ(session.cwd().kind, CwdState::Kind::Known);
  EXPECT_EQ(session.cwd().dir, canonical_dir(dir.path) / "a\nb");
}

// Each byte that starts no well-formed sequence becomes U+FFFD: overlong forms, surrogates and
// values past U+10FFFF too, which have the shape of a sequence but are none.
TEST(BashSessionTest, InvalidUtf8IsReplaced) {
  ScratchDir dir;
  BashSession session = start_in(dir.path);
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<const char*, std::string> cases[] = {
      {"a\\xffb", "a" + r + "b"},
      {"a\\xc0\\x80b", "a" + r + r + "b"},
      {"\\xed\\xa0\\x80", r + r + r},
      {"\\xf4\\x90\\x80\\x80", r + r + r + r},
  };
  for (const auto& [printed, shown] : cases) {
    auto out = session.execute(fmt::format("printf '{}\\n'", printed), 10s, std::nullopt);
    EXPECT_EQ(out.text, shown) << printed;
  }
}

TEST(BashSessionTest, HundredKilobyteLineReachesTheSpillFile) {
  ScratchDir dir;
  BashSession session = start_in(dir.path);
  auto out =
      session.execute("head -c 100000 /dev/zero | tr '\\0' x", 10s, SpillTarget{dir.path / "spill", "tool-output"});
  ASSERT_TRUE(out.spill);
  EXPECT_EQ(std::filesystem::file_size(out.spill->path), 100000u);
  EXPECT_EQ(out.total_bytes, 100000u);
}

TEST(BashSessionTest, LongLineWithoutLineFeedArrivesInPiecesAndEndsCleanly) {
  // Three mebibytes of two-byte characters with no line feed: pieces cut on character boundaries,
  // and the end marker right after them is still found.
  ScratchDir dir;
  BashSession session = start_in(dir.path);
  auto out = session.execute("yes \xC3\xA9 | head -n 1572864 | tr -d '\\n'", 20s,
                             SpillTarget{dir.path / "spill", "tool-output"});
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.total_bytes, 3145728u);
  ASSERT_TRUE(out.spill);
  std::ifstream in(out.spill->path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(BashSessionTest, StartFailureCarriesTheShellsOwnWords) {
  ScratchDir dir;
  SpawnSpec spec = SpawnSpec::make("bash", dir.path.string());
  spec.args = {"-c", "read -r _; echo broken >&2; exit 7"};
  try {
    BashSession::start(ChildSpawner(), spec);
    FAIL() << "no error";
  } catch (const BashError& e) {
    EXPECT_EQ(e.message(), "Session ended during init (exit status 7: broken)");
  }
  try {
    BashSession::start(ChildSpawner(), SpawnSpec::make("/no/such/bash", dir.path.string()));
    FAIL() << "no error";
  } catch (const BashError& e) {
    EXPECT_EQ(e.message(), "Failed to spawn bash: No such file or directory");
  }
}

TEST(BashSessionTest, EndLineParsing) {
  struct Case {
    std::string text;
    int32_t code;
    std::optional<std::string> folder;
  } cases[] = {
      {"0|/home/x\n", 0, "/home/x"},
      {"12\r\n", 12, std::nullopt},
      {"3|", 3, std::nullopt},
      {" +5 |/a|b", 5, "/a|b"},
      {"x|/", -1, "/"},
      {"99999999999|/", -1, "/"},
  };
  for (const auto& c : cases) {
    EndLine end = parse_end_line(c.text);
    EXPECT_EQ(end.exit_code, c.code) << c.text;
    EXPECT_EQ(end.folder, c.folder) << c.text;
  }
}

TEST(BashSessionTest, MarkersAreUnique) {
  EXPECT_NE(BashSession::make_marker("DONE"), BashSession::make_marker("DONE"));
  EXPECT_EQ(BashSession::make_marker("READY").rfind("__LUMADRIFT_READY_", 0), 0u);
}

}  // namespace
}  // namespace lumadrift::agent
