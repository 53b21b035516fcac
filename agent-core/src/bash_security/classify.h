#pragma once
// The classification of a shell command, kept in a small process-wide cache so that the shell tool,
// the permission decision and the write-target analysis all read the same result, and the helpers
// built on it: masking of here-document bodies and whether a command may leave the shell in another
// directory.

#include <string>
#include <string_view>

#include "agent-core/src/bash_security/classification.h"

namespace lumadrift::agent::bash_security {

// The full safety check, cached per exact command text (32 entries, oldest evicted first).
CommandClassification classify_command(std::string_view command);

// The command with every byte of its here-document bodies except line feeds replaced by spaces.
std::string mask_heredoc_bodies(std::string_view command);

// True when the command may change the shell's directory or run shell code that could.
bool changes_directory(std::string_view command);

}  // namespace lumadrift::agent::bash_security
