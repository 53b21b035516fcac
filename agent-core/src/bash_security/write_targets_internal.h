#pragma once
// What the write-target readers and the checks of their targets share: each simple command of a line
// with the directory it runs in, and the word tests both apply.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/bash_security/simple_command.h"

namespace lumadrift::agent::bash_security {

struct DirState {
  std::optional<std::string> dir;
  bool known = true;
  bool moved = false;   // a "cd" of the command line itself set it
  bool linked = false;  // a link was made earlier on the line
};

struct ReadSegment {
  size_t offset;
  const SimpleCommand* command;
  DirState dir;  // in force while this segment runs
};

struct Segments {
  std::shared_ptr<const CommandLine> line;
  std::vector<ReadSegment> list;
};

// Each simple command with the directory it runs in (see write_targets.cpp).
Segments read_segments(std::string_view command, const std::optional<std::string>& dir);
// The directory in force at a byte offset of the line; `fallback` before the first command.
const DirState& dir_at(const Segments& segments, size_t offset, const DirState& fallback);

// The operands of a command: its words that are not options, with the values of the options named
// in `with_value` skipped. After "--" every word is an operand.
std::vector<const bash_ast::ShellToken*> operands(const SimpleCommand& sc,
                                                  std::initializer_list<std::string_view> with_value);

// A path whose meaning depends on the process that opens it.
bool literal_path(std::string_view w);
bool has_any(std::string_view w, std::string_view chars);
// The directory a pattern is judged by (see write_targets.cpp).
std::string pattern_directory(std::string word);

}  // namespace lumadrift::agent::bash_security
