#pragma once
// One simple command read as bash will run it: the words after quote removal, with the prefixes that
// only pass control to another program taken away (assignments, "command", "builtin", "exec", "env",
// "sudo", subshell and group openers, reserved words, harmless wrappers), so that a program cannot
// hide behind them. Redirections and their targets are not arguments.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/bash_ast/shell_words.h"

namespace lumadrift::agent::bash_security {

struct SimpleCommand {
  // The program as bash finds it (quotes removed); nothing when there is no word left.
  std::optional<std::string> program;
  // True when the program word holds something only the run can tell (a parameter, a glob).
  bool program_unreadable = false;
  std::vector<bash_ast::ShellToken> args;
  // Something in front of the program changes how it runs beyond the harmless wrappers: an
  // assignment outside the safe list, "env" with options or assignments, "sudo", "exec -a".
  bool altered_environment = false;

  // The text after the last "/" of the program.
  std::string base_name() const;
  // Literal value of an argument, else its text as written.
  static const std::string& value(const bash_ast::ShellToken& t) { return t.literal ? *t.literal : t.raw; }
};

// One simple command's text read word by word (for a text that is known to be one command).
SimpleCommand read_simple_command(std::string_view segment);
// The command from its words as the syntax tree gives them (assignments, program, arguments).
SimpleCommand simple_command(std::vector<bash_ast::ShellToken> words);

struct CommandAt {
  SimpleCommand command;
  size_t offset = 0;
  size_t end = 0;
  // Runs apart from the reading shell (subshell, substitution, pipeline member, background).
  bool nested = false;
  // Where the outermost loop around the command starts, when it is in one.
  std::optional<size_t> loop_start;
};

// Every simple command of a command line, read from its syntax tree, in written order.
struct CommandLine {
  std::vector<CommandAt> commands;
  // False when no tree could be made: nothing is known about the line.
  bool parsed = false;
  bool has_errors = false;
  // The line changes what later commands in the same shell run, in a way no single command shows:
  // it defines a function, a loop assigns a variable the shell or its programs read, an
  // arithmetic or "${NAME:=...}" expansion assigns one, or an arithmetic context may run a
  // substitution held in a quoted word.
  bool changes_shell = false;
};

// A builtin that changes the shell it runs in beyond its folder: variables ("export", "read",
// "printf -v", "mapfile"...), functions and aliases, options ("set", "shopt"), traps, builtins and
// the command hash, or code run in the shell itself ("eval", "source").
bool changes_shell_state(const SimpleCommand& sc);

// A builtin that evaluates a subscript held in a word it tests ("test -v 'a[$(cmd)]'"), which runs
// the substitutions in it.
bool evaluates_subscripts(const SimpleCommand& sc);

// Whether running the line in a persistent shell may leave that shell changed for the commands
// after it: a line the parser cannot read, one that changes the shell as above in the shell itself
// (not in a subshell or a pipeline), or an assignment standing alone.
bool may_change_shell(std::string_view command);

// A shell: "sh", "bash", "dash" and the like.
bool is_shell(const std::string& base);

// Shell code a command hands over as text to be run: the words of "eval", the script of "sh -c".
struct HandedCode {
  std::string code;
  // False when part of the code is only known at run time ("eval \"$x\"").
  bool readable = true;
};
std::optional<HandedCode> handed_code(const SimpleCommand& sc);

// Cached per exact text (a few entries), so the gate's several readers parse a line once. Keep the
// returned pointer while reading the line: the cache may let go of it at any time, and a range-for
// over `command_line(x)->commands` holds only the vector, not the line.
std::shared_ptr<const CommandLine> command_line(std::string_view command);

}  // namespace lumadrift::agent::bash_security
