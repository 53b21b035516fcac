#pragma once
// The simple commands of a command line as bash will see them, taken from the syntax tree: words,
// command boundaries, comments and here-documents are the parser's, never a second scan of the text.
// Commands inside substitutions, subshells, pipelines, loops, function bodies and here-documents
// that expand are listed too, in the order they are written.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/bash_ast/shell_words.h"

namespace lumadrift::agent::bash_ast {

struct CommandWords {
  // The assignments in front, the program and its arguments, each one word of the tree with its
  // literal value when it has one; redirections are not words. "export"/"declare"/"unset" and their
  // operands are words too.
  std::vector<ShellToken> words;
  size_t offset = 0;
  size_t end = 0;
  // Runs apart from the shell that reads the line (a subshell, a substitution, a pipeline member, a
  // function body, the background): a directory change there does not carry to what follows.
  bool nested = false;
  // Where the outermost loop around the command starts, when it is in one: what it changes (the
  // directory, a link) is there for the commands before it on the next round.
  std::optional<size_t> loop_start;
};

struct CommandList {
  std::vector<CommandWords> commands;
  // The tree had error or missing nodes: bash may read the line differently.
  bool has_errors = false;
  // The line defines a function: a name that later commands call may stand for other code.
  bool defines_function = false;
  // The names "for" and "select" loops assign, as written.
  std::vector<std::string> loop_variables;
};

// Nothing when the grammar cannot be loaded.
std::optional<CommandList> list_commands(std::string_view command);

}  // namespace lumadrift::agent::bash_ast
