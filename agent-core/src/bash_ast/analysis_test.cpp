/*
 * Runs literal shell commands through analyze and compares the resulting facts, then checks the
 * word reader and tokenizer from shell_words.h. Two helpers, parse and redirects_of, shorten the
 * comparisons; the bare numbers in the redirect cases are RedirectKind values.
 */
#include "agent-core/src/bash_ast/analysis.h"

#include <thread>

#include <gtest/gtest.h>

#include "agent-core/src/bash_ast/shell_words.h"

namespace lumadrift::agent::bash_ast {
namespace {

AstAnalysis parse(std::string_view command) {
  auto a = analyze(command);
  // This check does not end the test, so the fallback to a default value avoids reading an empty
  // optional.
  EXPECT_TRUE(a.has_value()) << command;
  return a.value_or(AstAnalysis{});
}

using Redirects = std::vector<std::pair<int, std::optional<std::string>>>;

// Keeps only kind and target, so an empty target can mean either a dynamic destination or a kind
// that carries none.
Redirects redirects_of(std::string_view command) {
  Redirects out;
  for (const auto& r : parse(command).redirect_analysis.redirects) out.emplace_back(r.kind, r.target);
  return out;
}

TEST(BashAst, RedirectKindsAndTargets) {
  using R = Redirects;
  EXPECT_EQ(redirects_of("ls > out.txt"), (R{{0, "out.txt"}}));
  // The "1" after ">&" is a descriptor, so the second entry has no target.
  EXPECT_EQ(redirects_of("ls >/dev/null 2>&1"), (R{{0, "/dev/null"}, {6, std::nullopt}}));
  EXPECT_EQ(redirects_of("ls >&log.txt"), (R{{5, "log.txt"}}));
  EXPECT_EQ(redirects_of("ls > ~/out.txt"), (R{{0, "~/out.txt"}}));
  // Another user's home folder is only known at run time, unlike a plain "~/", which is kept as
  // written.
  EXPECT_EQ(redirects_of("ls > ~user/out.txt"), (R{{0, std::nullopt}}));
  EXPECT_EQ(redirects_of("ls > *.txt"), (R{{0, std::nullopt}}));
  EXPECT_EQ(redirects_of("ls > $f"), (R{{0, std::nullopt}}));
  EXPECT_EQ(redirects_of("grep x <<< abc"), (R{{8, std::nullopt}}));
  // The descriptor in "2>>" does not alter the kind: it is still an append, 1.
  EXPECT_EQ(redirects_of("ls >> a 2>> b >| c &> d &>> e < f"),
            (R{{1, "a"}, {1, "b"}, {2, "c"}, {3, "d"}, {4, "e"}, {7, "f"}}));
  // Targets are read as bash reads them: quotes, escapes and a leading $HOME.
  EXPECT_EQ(redirects_of("ls > 'a b' > \"c d\" > e\\ f"), (R{{0, "a b"}, {0, "c d"}, {0, "e f"}}));
  // A leading $HOME is rewritten to "~", whether or not it is braced or quoted.
  EXPECT_EQ(redirects_of("ls > $HOME/.bashrc > \"${HOME}\"/x"), (R{{0, "~/.bashrc"}, {0, "~/x"}}));
}

TEST(BashAst, HereDocuments) {
  std::string cat = "cat <<EOF > notes.md\nbody line\nEOF";
  auto a = parse(cat);
  // Fatal on purpose, since the next lines index into the vector.
  ASSERT_EQ(a.redirect_analysis.redirects.size(), 2u);
  EXPECT_EQ(a.redirect_analysis.redirects[0].kind, kRedirectCatHeredoc);
  EXPECT_EQ(a.redirect_analysis.redirects[1].kind, kRedirectOut);
  EXPECT_EQ(a.redirect_analysis.redirects[1].target, "notes.md");
  ASSERT_EQ(a.redirect_analysis.heredoc_spans.size(), 1u);
  auto span = a.redirect_analysis.heredoc_spans[0];
  EXPECT_NE(cat.substr(span.start, span.end - span.start).find("body line"), std::string::npos);
  // Neither the break that ends the header line nor those around the body separate commands.
  EXPECT_FALSE(a.redirect_analysis.command_newline);

  // The same shape with another program: only cat earns the special kind.
  auto sorted = parse("sort <<EOF > notes.md\nbody line\nEOF");
  EXPECT_EQ(sorted.redirect_analysis.redirects.at(0).kind, kRedirectHeredoc);
}

TEST(BashAst, StrayBracketsAndSeparatingLineBreaks) {
  EXPECT_FALSE(parse("echo \"a > b\"").redirect_analysis.stray_angle_bracket);
  EXPECT_TRUE(parse("echo \"a > b\"").redirect_analysis.redirects.empty());
  // An arithmetic comparison is neither quoted nor a redirection operator, so its bracket counts
  // as stray.
  EXPECT_TRUE(parse("echo $((1 > 2))").redirect_analysis.stray_angle_bracket);
  EXPECT_TRUE(parse("ls\npwd").redirect_analysis.command_newline);
  EXPECT_FALSE(parse("ls \\\n-la").redirect_analysis.command_newline);
  EXPECT_FALSE(parse("ls > out.txt").redirect_analysis.stray_angle_bracket);
}

TEST(BashAst, StructureFlags) {
  auto sub = parse("(cd /tmp && make)");
  EXPECT_TRUE(sub.compound.has_subshell);
  EXPECT_TRUE(sub.has_operators);
  EXPECT_TRUE(parse("{ ls; }").compound.has_command_group);
  // The braces of a function body are a direct child of the definition, which the top-level walk
  // enters.
  EXPECT_TRUE(parse("f() { ls; }").compound.has_command_group);
  // Subshells inside a pipeline or a loop body are not at the top level, so both flags stay false.
  EXPECT_EQ(parse("ls | (cat)").compound, CompoundStructure{});
  EXPECT_EQ(parse("for x in a b; do (echo $x); done").compound, CompoundStructure{});
  EXPECT_TRUE(parse("echo $(whoami)").has_command_substitution);
  EXPECT_TRUE(parse("echo ${HOME}").has_expansion);
  // Only the braced form counts as an expansion; a plain $HOME does not.
  EXPECT_FALSE(parse("echo $HOME").has_expansion);
  EXPECT_TRUE(parse("ls; pwd").has_operators);
  EXPECT_TRUE(parse("ls && pwd").has_operators);
  EXPECT_FALSE(parse("ls").has_operators);
  // An unclosed quote still yields a tree, marked with errors, rather than an empty result.
  EXPECT_TRUE(parse("echo 'x").has_errors);
}

TEST(BashAst, UnreadableCommandNames) {
  EXPECT_TRUE(parse("$CMD -la").unreadable_command_name);
  // Quoting alone makes a name unreadable, although its text is fixed.
  EXPECT_TRUE(parse("'ls' -la").unreadable_command_name);
  EXPECT_FALSE(parse("command -p ls").unreadable_command_name);
  EXPECT_FALSE(parse("builtin echo x").unreadable_command_name);
  // The variable here is an argument of eval, and the name eval itself can be read.
  EXPECT_FALSE(parse("echo $(eval $X)").unreadable_command_name);
}

TEST(BashAst, EachThreadParsesWithItsOwnParser) {
  std::vector<std::thread> threads;
  // Shared by four threads making 200 calls each, hence atomic.
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (!analyze("ls > out.txt && echo $(date)")) ++failures;
    });
  }
  // All threads must finish before the count is read and before the locals they capture by
  // reference go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(ShellWords, ReadsWordsAsBashDoes) {
  struct Case {
    std::string word;
    std::optional<std::string> literal;
  };
  // A quoted tilde is literal, so it comes back as "./~/x" to keep it apart from the home folder.
  // "$HOMEX" is a different variable from $HOME and stays unreadable.
  for (const auto& c : std::vector<Case>{{"\\rm", "rm"},
                                         {"r'm'", "rm"},
                                         {"\"a b\"", "a b"},
                                         {"~/x", "~/x"},
                                         {"'~/x'", "./~/x"},
                                         {"$HOME/x", "~/x"},
                                         {"${HOME}", "~"},
                                         {"$HOMEX", std::nullopt},
                                         {"$x", std::nullopt},
                                         {"*.o", std::nullopt},
                                         {"a{b,c}", std::nullopt},
                                         {"`id`", std::nullopt},
                                         {"~user", std::nullopt}}) {
    EXPECT_EQ(read_static_word(c.word), c.literal) << c.word;
  }
  auto tokens = tokenize_simple_command("(ls 2>/dev/null x) # comment > y");
  // The six are "(", "ls", "2>", "/dev/null", "x" and ")"; the comment adds none, not even for its
  // ">".
  ASSERT_EQ(tokens.size(), 6u);
  EXPECT_EQ(tokens[0].kind, ShellToken::Kind::OpenParen);
  EXPECT_EQ(tokens[2].kind, ShellToken::Kind::Redirect);
  EXPECT_EQ(tokens[2].raw, "2>");
  EXPECT_EQ(tokens[5].kind, ShellToken::Kind::CloseParen);
}

}  // namespace
}  // namespace lumadrift::agent::bash_ast
