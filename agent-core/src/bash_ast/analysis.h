#pragma once
// Facts about one shell command read from its bash syntax tree, without running anything: syntax
// errors, subshells and command groups at the top level, substitutions and expansions, control
// operators, the redirections with their statically readable targets, the spans of here-document
// bodies, stray angle brackets, line breaks that separate commands, and command names that cannot be
// read statically.
//
// Thread rules: any thread; every analysis parses with a parser of its own. The analysis is pure.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumadrift::agent::bash_ast {

// Byte offsets into the command text, start inclusive, end exclusive.
struct Span {
  size_t start = 0;
  size_t end = 0;
  bool operator==(const Span&) const = default;
};

enum RedirectKind : int {
  kRedirectOut = 0,         // >
  kRedirectAppend = 1,      // >>
  kRedirectClobber = 2,     // >|
  kRedirectAll = 3,         // &>
  kRedirectAllAppend = 4,   // &>>
  kRedirectDupWord = 5,     // >& to a word that is neither a number nor "-"
  kRedirectDescriptor = 6,  // descriptor duplication or closing
  kRedirectIn = 7,          // <
  kRedirectHereString = 8,  // <<<
  kRedirectCatHeredoc = 9,  // a here-document fed to cat that writes to a file
  kRedirectHeredoc = 10,    // any other here-document
  kRedirectOther = 11,
};

struct Redirect {
  // The destination as bash will open it, when it can be read without running anything (quotes and
  // escapes removed; "~" forms are kept for the path resolution to expand).
  std::optional<std::string> target;
  int kind = kRedirectOther;
  // A destination is written but only the run can tell it ("$out", "$(mktemp)", "~user/x").
  bool dynamic_target = false;
  // Where the redirection starts in the command, so a reader can tell which simple command it belongs to.
  size_t offset = 0;
  // The destination as written (quotes and all), when there is one.
  std::string written_target;
  bool operator==(const Redirect&) const = default;
};

struct RedirectAnalysis {
  std::vector<Redirect> redirects;
  std::vector<Span> heredoc_spans;
  bool stray_angle_bracket = false;
  bool command_newline = false;
  bool operator==(const RedirectAnalysis&) const = default;
};

struct CompoundStructure {
  bool has_subshell = false;
  bool has_command_group = false;
  bool operator==(const CompoundStructure&) const = default;
};

struct AstAnalysis {
  CompoundStructure compound;
  // Where the parser sees single quotes ('...' and $'...'), double quotes ("..." and $"...") and
  // comments, outermost first, so no reader has to find quotes in the text again.
  std::vector<Span> single_quoted;
  std::vector<Span> double_quoted;
  std::vector<Span> comments;
  RedirectAnalysis redirect_analysis;
  bool has_command_substitution = false;
  bool has_process_substitution = false;
  bool has_expansion = false;
  bool has_operators = false;
  bool has_errors = false;
  bool unreadable_command_name = false;
  bool operator==(const AstAnalysis&) const = default;
};

// Parses the command. Nothing when the grammar cannot be loaded or the
// parser gives no tree. The caller bounds the length.
std::optional<AstAnalysis> analyze(std::string_view command);

}  // namespace lumadrift::agent::bash_ast
