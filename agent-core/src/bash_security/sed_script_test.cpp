/*
 * Runs sed_effects over a table of sed command lines and compares the files written and the two
 * flags with the expected values. Each text goes through command_line first, so the scripts reach
 * the reader as shell words rather than raw text. The list of files read is not compared.
 */
#include "agent-core/src/bash_security/sed_script.h"

#include <gtest/gtest.h>

namespace lumadrift::agent::bash_security {
namespace {

struct SedCase {
  const char* command;
  std::vector<std::string> written;
  // Both flags default to false, so a row that gives only a command and its files also asserts
  // that nothing runs and that the script can be read.
  bool runs = false;
  bool unreadable = false;
};

TEST(SedEffects, WritesAndCommandsInScripts) {
  const SedCase cases[] = {
      {"sed 's/a/b/g' f", {}},
      {"sed -n '/x/p;$=' f", {}},
      {"sed 'w out' f", {"out"}},
      {"sed -n '1,/end/W out one' f", {"out one"}},
      {"sed 's/a/b/gw out' f", {"out"}},
      {"sed 's|/|\\||w out' f", {"out"}},
      {"sed -e 's/a/b/' -e '/x/w one' --expression='$w two' f", {"one", "two"}},
      {"sed -ne 'w out' f", {"out"}},
      {"sed -i.bak -e 'w out' f", {"out"}},
      {"sed '/x/{\nw one\n}' f", {"one"}},
      {"sed 'a w not a file' f", {}},
      {"sed 'r w' f", {}},
      {"sed 'e ls' f", {}, true},
      {"sed '1!e' f", {}, true},
      {"sed 's/.*/ls/e' f", {}, true},
      {"sed -f script.sed f", {}, false, true},
      {"sed \"$script\" f", {}, false, true},
      {"sed 'k' f", {}, false, true},
      {"sed --sandbox 'w out' f", {}},
  };
  for (const auto& c : cases) {
    auto line = command_line(c.command);
    // Stops the test here, since the next line indexes the first command.
    ASSERT_EQ(line->commands.size(), 1u) << c.command;
    SedEffects e = sed_effects(line->commands[0].command);
    EXPECT_EQ(e.written, c.written) << c.command;
    EXPECT_EQ(e.runs_commands, c.runs) << c.command;
    EXPECT_EQ(e.unreadable, c.unreadable) << c.command;
  }
}

}  // namespace
}  // namespace lumadrift::agent::bash_security
