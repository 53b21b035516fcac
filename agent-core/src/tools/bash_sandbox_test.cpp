#include "agent-core/src/tools/bash_sandbox.h"

#include <fstream>

#include <gtest/gtest.h>

#include "agent-core/src/testing/fixture_home.h"
#include "agent-core/src/tools/testing/scratch_dir.h"

namespace lumadrift::agent {
namespace {

namespace fs = std::filesystem;
using namespace bash_sandbox;

TEST(DenialDetectionTest, Table) {
  testing::FixtureHome home;
  const std::string key = (home.home / ".ssh/id_ed25519").string();
  struct Case {
    std::string output;
    bool network_allowed;
    std::optional<Denial> expected;
  } cases[] = {
      {"curl: (6) Could not resolve host: example.com\n", false,
       Denial{EscalationKind::Network, "curl: (6) Could not resolve host: example.com"}},
      {"curl: (6) Could not resolve host: example.com\n", true, std::nullopt},
      {"touch: cannot touch '/usr/x': Read-only file system\n", false,
       Denial{EscalationKind::Filesystem, "touch: cannot touch '/usr/x': Read-only file system"}},
      {"cat: " + key + ": Permission denied\n", false,
       Denial{EscalationKind::Filesystem, "cat: " + key + ": Permission denied"}},
      {"cat: ./notes.txt: Permission denied\n", false, std::nullopt},
      {"fatal: could not read Username for 'https://github.com': No such device or address\n", false,
       Denial{EscalationKind::Credentials,
              "fatal: could not read Username for 'https://github.com': No such device or address"}},
      // Each kind is looked for through the whole output before the next one.
      {"fatal: could not read Password for 'x'\nrm: cannot remove 'a': Operation not permitted\n", false,
       Denial{EscalationKind::Filesystem, "rm: cannot remove 'a': Operation not permitted"}},
      {"x: Operation not permitted\r\nping: connect: Network is unreachable\n", false,
       Denial{EscalationKind::Network, "ping: connect: Network is unreachable"}},
      {"all good\n", false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_denial(c.output, c.network_allowed), c.expected) << c.output;

  std::string long_line = "   " + std::string(300, 'a') + " read-only file system  ";
  auto denial = detect_denial(long_line, false);
  ASSERT_TRUE(denial);
  EXPECT_EQ(denial->target, std::string(240, 'a'));
}

TEST(DenialDetectionTest, SandboxDenialTakesTheOutputAndTheCount) {
  const std::string refused =
      "curl: (7) Failed to connect to 127.0.0.1 port 8080 after 0 ms: Couldn't connect to server";
  EXPECT_EQ(sandbox_denial(refused + "\n", false, false), (Denial{EscalationKind::Network, refused}));
  EXPECT_EQ(sandbox_denial(refused + "\n", true, false), std::nullopt);
  EXPECT_EQ(sandbox_denial("", false, true)->kind, EscalationKind::Network);
  EXPECT_EQ(sandbox_denial("", true, true), std::nullopt);
  EXPECT_EQ(sandbox_denial("touch: cannot touch 'x': Read-only file system\n", true, false)->kind,
            EscalationKind::Filesystem);
}

// The path words of the messages commands print, resolved as the command saw them; the predicate
// stands for "the host has it, the sandbox does not show it".
TEST(DenialDetectionTest, APathMissingOnlyInsideTheSandbox) {
  testing::FixtureHome home;
  const fs::path docs = home.home / "Documents/plan.txt", data = home.home / "srv/in.csv";
  fs::create_directories(home.home / "work");
  for (const auto& p : {docs, data}) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  auto outside = [&](const fs::path& p) {
    return !path_policy::starts_with_path(p.lexically_normal(), home.home / "work");
  };
  const std::string d = docs.string();
  struct Case {
    std::string output;
    bool denied;
  } cases[] = {
      {"cat: " + d + ": No such file or directory\n", true},
      {"ls: cannot access '" + d + "': No such file or directory\n", true},
      {"FileNotFoundError: [Errno 2] No such file or directory: '" + data.string() + "'\n", true},
      {"cat: ../Documents/plan.txt: Permission denied\n", true},
      // Missing on the host as well: outside the sandbox it fails the same way; a new file in a
      // folder the host may write is the sandbox's refusal.
      {"cat: " + (home.home / "Documents/gone.txt").string() + ": No such file or directory\n", false},
      {"touch: cannot touch '" + (home.home / "Documents/new.txt").string() + "': Permission denied\n", true},
      {"bash: cd: ~/Documents/plan.txt: No such file or directory\n", true},
      {"cat: " + data.string() + ": Is a directory\n", false},
      {"cat: ./plan.txt: No such file or directory\n", false},
      {"cat: ~other/Documents/plan.txt: No such file or directory\n", false},
  };
  for (const auto& c : cases) {
    auto denial = absent_path_denial(c.output, home.home / "work", outside);
    EXPECT_EQ(denial.has_value(), c.denied) << c.output;
    if (denial) {
      EXPECT_EQ(denial->kind, EscalationKind::Filesystem);
    }
  }
}

TEST(DenialDetectionTest, HostRefusal) {
  testing::ScratchDir dir;
  fs::create_directory(dir.path / "Desktop");
  // The program can list the folder itself: a sandbox denial, not a host refusal.
  EXPECT_FALSE(host_refusal("ls: cannot open directory 'Desktop': Operation not permitted\n", dir.path));
  // Lines that do not follow the "path: Operation not permitted" shape end the walk.
  EXPECT_FALSE(host_refusal("Operation not permitted\n", dir.path));
  EXPECT_FALSE(host_refusal("cat: x: Permission denied\nls: 'Desktop': Operation not permitted\n", dir.path));
}

TEST(ExecutionDeltasTest, QueueAndKeys) {
  ExecutionDeltas deltas;
  ExecutionDelta first{{"/a"}, false, false}, second{{}, true, false};
  deltas.authorize("make", std::nullopt, first);
  deltas.authorize("make", std::nullopt, second);
  deltas.authorize("make", "sub", ExecutionDelta{{}, false, true});
  deltas.authorize("make", std::nullopt, ExecutionDelta{});  // empty: dropped
  EXPECT_EQ(deltas.take("make", std::nullopt), first);
  EXPECT_EQ(deltas.take("make", std::nullopt), second);
  EXPECT_EQ(deltas.take("make", std::nullopt), std::nullopt);
  EXPECT_EQ(deltas.take("make", "sub")->outside, true);
  EXPECT_EQ(deltas.take("make ", std::nullopt), std::nullopt);
}

TEST(ExecutionDeltasTest, DescriptionsAndNotes) {
  EXPECT_EQ((ExecutionDelta{{"/a", "/b"}, true, false}).describe(), "network access and write access to /a, /b");
  EXPECT_EQ((ExecutionDelta{{"/a"}, true, true}).describe(), "outside the sandbox");
  EXPECT_EQ(ExecutionDelta{}.describe(), "");
  EXPECT_EQ(note_denied(EscalationKind::Network, false), "[sandbox: the OS sandbox blocked network access.]");
  EXPECT_EQ(note_delta(ExecutionDelta{{}, true, false}),
            "[auto mode: this command ran with network access for this one execution. The shell was restarted for "
            "it and again after, so earlier cd/export state is gone.]");
}

}  // namespace
}  // namespace lumadrift::agent
