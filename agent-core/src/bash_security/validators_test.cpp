/*
 * Runs single validators, picked by their place in the table, on short commands and compares the
 * whole message. The parameterized test builds a context from each row's command and calls just
 * that row's function, so one command can be listed under several rows with different results. Two
 * further tests cover what this setup leaves out: a block that ends the full check, and a context
 * without a syntax tree.
 */
#include "agent-core/src/bash_security/validators.h"

#include <gtest/gtest.h>

#include "agent-core/src/bash_security/command_check.h"

namespace lumadrift::agent::bash_security {
namespace {

// One row of the validator table: the command, the validator (1-based row) and the message it must
// give (empty: it must pass).
struct Row {
  // A std::string rather than a C string, so that a command can contain a zero byte; such a row
  // passes the length explicitly.
  std::string command;
  // Must lie between 1 and 18, because the test indexes the table with row - 1 and no range check.
  // Moving a validator within the table means renumbering its rows here.
  size_t row;
  std::string expected;
};

class Validators : public testing::TestWithParam<Row> {};

TEST_P(Validators, RowVerdict) {
  const Row& c = GetParam();
  ValidationContext ctx;
  ctx.quotes = extract_quotes(c.command);
  // An empty or too long command leaves the tree unset, and the validators then take their path
  // without a tree.
  if (!c.command.empty() && c.command.size() <= kMaxParsedCommandBytes) ctx.ast = bash_ast::analyze(c.command);
  ctx.raw = c.command;
  // Raw and normalized text are the same here, so these rows say nothing about how normalization
  // changes a command.
  ctx.normalized = c.command;
  CheckVerdict v = validator_table()[c.row - 1].run(ctx);
  if (c.expected.empty())
    EXPECT_TRUE(v.is_pass()) << c.command << " row " << c.row << ": " << v.message;
  else
    EXPECT_EQ(v.message, c.expected) << c.command << " row " << c.row;
}

// A second copy of the prefix in validators.cpp, where it is private to that file; the two must
// change together. Rows for the first and third validators are written without it.
const std::string N = "[security notice] ";

INSTANTIATE_TEST_SUITE_P(
    Table, Validators,
    testing::Values(
        Row{"ls \x1b[31m", 1, "Command contains non-printable control characters that could bypass security checks"},
        Row{std::string("ls\0x", 4), 1,
            "Command contains non-printable control characters that could bypass security checks"},
        Row{"ls\t-la\r\npwd", 1, ""},
        Row{"echo 'unclosed", 2, N + "Command contains malformed syntax that could be misinterpreted"},
        Row{"-rf /", 3, "Command appears to be an incomplete fragment (starts with flags)"},
        Row{"&& ls", 3, "Command appears to be a continuation line (starts with operator)"}, Row{"& ls", 3, ""},
        Row{"echo $'\\x41'", 4, N + "Command contains ANSI-C quoting ($'...') which can hide characters"},
        Row{"echo $\"a\"", 4, N + "Command contains locale quoting ($\"...\") which can hide characters"},
        Row{"echo `date`", 5, N + "Command contains backticks (`) for command substitution"},
        Row{"echo \"$(date)\"", 5, N + "Command contains $() command substitution"}, Row{"echo '$(date)'", 5, ""},
        Row{"diff <(ls a) <(ls b)", 5, N + "Command contains process substitution <()"},
        Row{"echo `a` $(b)", 5, N + "Command contains backticks (`) for command substitution"},
        Row{"diff <(ls a) <(ls b)", 6, N + "AST analysis detected: process substitution (<() or >())"},
        Row{"echo $(whoami) ${HOME}", 6,
            N + "AST analysis detected: command substitution ($() or backticks), parameter expansion (${...})"},
        Row{"(cd /tmp && ls)", 7, N + "Command contains subshell (...) which executes in a child process"},
        Row{"{ ls; }", 7, N + "Command contains command group {...} which groups operations"}, Row{"ls | (cat)", 7, ""},
        Row{"cat < $FILE", 8, N + "Command contains variables in dangerous contexts (redirections or pipes)"},
        Row{"echo $HOME > out.txt", 8, N + "Command contains variables in dangerous contexts (redirections or pipes)"},
        Row{"echo \"a > b\"", 8, ""}, Row{"echo $1 > f", 8, ""},
        Row{"ls\npwd", 9, N + "Command contains newlines that could separate multiple commands"},
        Row{"ls \\\n  -la", 9, ""},
        Row{"ls\\\n-la", 9, N + "Command contains newlines that could separate multiple commands"},
        Row{"cat${IFS}/etc/passwd", 10,
            N + "Command contains IFS variable usage which could bypass security validation"},
        Row{"cat /proc/self/environ", 11,
            N + "Command accesses /proc/*/environ which could expose sensitive environment variables"},
        Row{"cat < $FILE", 12, N + "Command contains input redirection (<) which could read sensitive files"},
        Row{"echo hi > out.txt", 12,
            N + "Command contains output redirection (>) which could write to arbitrary files"},
        Row{"echo \"a > b\"", 12, ""},
        Row{"echo a\\ b", 13, N + "Command contains backslash-escaped whitespace that could alter command parsing"},
        Row{"echo \"a\\ b\"", 13, ""}, Row{"echo a\\\\ b", 13, ""},
        Row{"ls && echo \\;", 14,
            N + "Command contains a backslash before a shell operator which can hide command structure"},
        Row{"echo a \\; b", 14, ""},
        Row{"echo a\u00a0b", 15,
            N + "Command contains Unicode whitespace characters that could cause parsing inconsistencies"},
        Row{"echo a{1,2}", 16, N + "Command contains brace expansion that could alter command parsing"},
        Row{"echo {1..3}", 16, N + "Command contains brace expansion that could alter command parsing"},
        Row{"echo {a}", 16, ""}, Row{"echo \\{a,b}", 16, ""}, Row{"echo {a,b", 16, ""},
        Row{"zmodload zsh/system", 17, N + "Command uses Zsh-specific 'zmodload' which can bypass security checks"},
        Row{"command zpty x", 17, N + "Command uses Zsh-specific 'zpty' which can bypass security checks"},
        Row{"noglob zf_rm f", 17, N + "Command uses Zsh-specific 'zf_rm' which can bypass security checks"},
        Row{"fc -e vi", 17, N + "Command uses 'fc -e' which can execute arbitrary commands via editor"},
        Row{"eval $x", 18, N + "eval keyword detected — commands may be constructed dynamically"},
        Row{"echo \"eval x\"", 18, ""}, Row{"echo evaluate", 18, ""},
        Row{"my_eval x", 18, N + "eval keyword detected — commands may be constructed dynamically"},
        Row{"eval_x", 18, ""}));

TEST(Validators, ControlCharacterBlockEndsTheRun) {
  // The $( would give a warning in row 5, but the escape byte blocks in row 1, so the list of
  // warnings must stay empty.
  auto c = check_command_inner("echo $(x) \x1b", check_dangerous);
  EXPECT_TRUE(c.verdict.is_block());
  EXPECT_TRUE(c.warnings.empty());
}

// The table has the same command passing in row 14, because its tree shows no operators. Here
// ctx.ast stays unset, so the backslash scan runs and finds the escaped semicolon.
TEST(Validators, EscapedOperatorWithoutTreeIsStillChecked) {
  ValidationContext ctx;
  ctx.raw = "echo a \\; b";
  EXPECT_TRUE(validate_backslash_escaped_operators_with_ast(ctx).is_warn());
}

}  // namespace
}  // namespace lumadrift::agent::bash_security
