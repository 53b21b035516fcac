#pragma once
// What a sed command does besides printing: the files its scripts read ("r" and "R" commands) and
// write ("w" and "W" commands, the "w" flag of "s") and whether they run shell commands ("e" command,
// the "e" flag of "s"), read from the command's own words without running it.

#include <string>
#include <vector>

#include "agent-core/src/bash_security/simple_command.h"

namespace lumadrift::agent::bash_security {

struct SedEffects {
  std::vector<std::string> read;
  std::vector<std::string> written;
  bool runs_commands = false;
  // A script only the run can tell (a script file, a word that is not literal, a script this reader
  // does not follow): it may write and run anything.
  bool unreadable = false;
};

// The effects of one sed command's scripts (given by -e, --expression, or as the first operand).
SedEffects sed_effects(const SimpleCommand& sed);

}  // namespace lumadrift::agent::bash_security
