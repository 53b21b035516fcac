#pragma once
// Reading the words of one simple command as bash reads them, without running anything: quotes and
// backslashes are removed, comments end the command, parentheses and redirection operators are
// tokens of their own. A word whose value depends on the run (parameters other than a leading
// $HOME, substitutions, globs, brace expansion, "~user") has no literal value.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumadrift::agent::bash_ast {

struct ShellToken {
  enum class Kind { Word, Redirect, OpenParen, CloseParen };
  Kind kind = Kind::Word;
  // The token as written.
  std::string raw;
  // Words only: the value bash passes to the program, when it can be known statically. A leading
  // unquoted "~", "~/", "$HOME" or "${HOME}" is written "~" / "~/" for the path resolution to expand.
  std::optional<std::string> literal;
  size_t offset = 0;
};

// The tokens of one simple command (the caller has cut the command line at its control operators).
std::vector<ShellToken> tokenize_simple_command(std::string_view text);

// The literal value of one word (the whole text is one word), or nothing when it is not static.
std::optional<std::string> read_static_word(std::string_view word);

}  // namespace lumadrift::agent::bash_ast
