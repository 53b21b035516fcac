/*
 * Checks which classifier warnings survive filtering, as the exact text returned or nullopt when
 * none is left. Most cases go through one helper that classifies a command and filters it against
 * the fixture's scope, which starts out sandboxed, with the project as both sole writable root and
 * reliable working directory. The last two tests classify separately, because they derive the
 * expected text from the classification itself.
 */
#include "agent-core/src/bash_security/warning_filter.h"

#include <gtest/gtest.h>

#include "agent-core/src/bash_security/classify.h"
#include "agent-core/src/testing/fixture_home.h"

namespace lumadrift::agent::bash_security {
namespace {

using testing::FixtureHome;

class WarningFilter : public ::testing::Test {
 protected:
  std::optional<std::string> filtered(const std::string& command) {
    return effective_warning(command, classify_command(command), scope);
  }
  FixtureHome f;
  // Must stay declared after f, since members initialize in declaration order and this reads
  // f.project.
  AbsorbScope scope{{f.project}, f.project, true, true};
};

TEST_F(WarningFilter, ConfirmedRedirectionsLoseTheirWarning) {
  EXPECT_EQ(filtered("ls > /dev/null"), std::nullopt);
  EXPECT_EQ(filtered("ls > listing.txt"), std::nullopt);
  // A here-document written to a file: its line breaks separate no commands.
  EXPECT_EQ(filtered("cat <<EOF > notes.md\nbody\nEOF"), std::nullopt);
  EXPECT_EQ(filtered("ls > a.txt\nls > b.txt"),
            "[security notice] Command contains newlines that could separate multiple commands");
}

TEST_F(WarningFilter, UnconfirmedRedirectionsKeepIt) {
  const std::string out =
      "[security notice] Command contains output redirection (>) which could write to arbitrary files";
  EXPECT_EQ(filtered("sort < listing.txt"),
            "[security notice] Command contains input redirection (<) which could read sensitive files");
  EXPECT_EQ(filtered("grep x <<< abc"),
            "[security notice] Command contains input redirection (<) which could read sensitive files");
  EXPECT_EQ(filtered("ls > ~/.bashrc"), out);
  EXPECT_EQ(filtered("ls > rc"), out);                     // a link in the project that leads to a protected file
  EXPECT_EQ(filtered("cd sub && ls > listing.txt"), out);  // the base directory is no longer certain
  // Repeats a command that loses its warning when sandboxed, so this flag alone makes the
  // difference; each test gets a fresh fixture, so the change doesn't leak.
  scope.sandboxed = false;
  EXPECT_EQ(filtered("ls > listing.txt"), out);
}

TEST_F(WarningFilter, KeepsOtherWarningsInOrder) {
  auto c = classify_command("echo $(date) ${HOME} > listing.txt");
  ASSERT_GE(c.warnings.size(), 3u);
  auto kept = effective_warning("echo $(date) ${HOME} > listing.txt", c, scope);
  ASSERT_TRUE(kept);
  // Points into c.warnings, so c must stay alive and unmodified while these are used.
  std::vector<const ClassifiedWarning*> others;
  for (const auto& w : c.warnings)
    if (w.kind == kOtherWarning) others.push_back(&w);
  std::string expected = others.front()->message;
  // The count leaves out the message already shown: three remaining warnings give "; (+2 more
  // warning(s))".
  if (others.size() > 1) expected += "; (+" + std::to_string(others.size() - 1) + " more warning(s))";
  EXPECT_EQ(*kept, expected);
}

TEST_F(WarningFilter, UnparsedCommandKeepsItsMessage) {
  // Builds 10010 characters; the verdict's message must come back unchanged even though x lies in
  // the project.
  std::string command = "echo " + std::string(10001, 'a') + " > x";
  auto c = classify_command(command);
  ASSERT_TRUE(c.verdict.is_warn());
  EXPECT_EQ(effective_warning(command, c, scope), c.verdict.message);
}

}  // namespace
}  // namespace lumadrift::agent::bash_security
