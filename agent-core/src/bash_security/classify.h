#pragma once
// The classification of a shell command, kept in a small process-wide cache so that the shell tool,
// the permission decision and the write-target analysis all read the same result, and the helpers
// built on it: masking of here-document bodies, cutting into simple commands, and whether a command
// may leave the shell in another directory.

#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/bash_security/classification.h"

namespace lumadrift::agent::bash_security {

// The full safety check, cached per exact command text (32 entries, oldest evicted first).
CommandClassification classify_command(std::string_view command);

// The command with every byte of its here-document bodies except line feeds replaced by spaces.
std::string mask_heredoc_bodies(std::string_view command);

// A simple command with where it starts in the (masked) command text.
struct Segment {
  std::string text;
  size_t offset = 0;
};

// Simple commands cut at line feeds, ";", "&&", "&", "|", "||" outside quotes (separators dropped,
// spaces kept); here-document bodies are blanked first.
std::vector<std::string> command_segments(std::string_view command);
std::vector<Segment> command_segments_at(std::string_view command);

// True when the command may change the shell's directory or run shell code that could.
bool changes_directory(std::string_view command);

}  // namespace lumadrift::agent::bash_security
