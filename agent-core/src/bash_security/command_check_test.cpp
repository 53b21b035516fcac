/*
 * Pins the behaviour of the safety check and its text helpers: which commands are blocked and with
 * what exact message, how far wrappers are stripped, where log text is cut, and how warnings are
 * joined. The tables run through parameterized tests that use check_dangerous as the hard block,
 * as check_with_context does. Because messages are compared whole, a change in the order of the
 * checking stages shows up here as well.
 */
#include "agent-core/src/bash_security/command_check.h"

#include <gtest/gtest.h>

#include "agent-core/src/bash_security/command_text.h"

namespace lumadrift::agent::bash_security {
namespace {

// No message means that the command must not be blocked; a warning is still accepted.
struct BlockCase {
  std::string command;
  std::optional<std::string> message;
};

class HardBlocks : public testing::TestWithParam<BlockCase> {};

TEST_P(HardBlocks, BlockTextOrPass) {
  const auto& c = GetParam();
  auto result = check_command_inner(c.command, check_dangerous);
  if (c.message) {
    ASSERT_TRUE(result.verdict.is_block()) << c.command;
    // The suffix in brackets is compared too, so a row also fixes which stage found the hit: no
    // suffix stands for the raw text.
    EXPECT_EQ(result.verdict.message, *c.message) << c.command;
    EXPECT_TRUE(result.parsed);
    EXPECT_TRUE(result.warnings.empty());
  } else {
    EXPECT_FALSE(result.verdict.is_block()) << c.command << ": " << result.verdict.message;
  }
}

const std::string kRoot = "Blocked: recursive deletion of root filesystem";

// "FOO=1 rm -rf /" has no suffix because the raw text already ends in the pattern. "rm -rf /tmp;
// rm -rf /" has one because the first occurrence is followed by "t", which leaves the hit to the
// second simple command.
INSTANTIATE_TEST_SUITE_P(
    Table, HardBlocks,
    testing::Values(BlockCase{"echo hi; rm -rf /", kRoot}, BlockCase{"FOO=1 rm -rf /", kRoot},
                    BlockCase{"rm -rf /tmp/x", std::nullopt},
                    BlockCase{"rm -rf /tmp; rm -rf /", kRoot + " (in subcommand: rm -rf /)"},
                    BlockCase{"rm -rf /\u00a0", kRoot + " (after normalizing wrappers: rm -rf /)"},
                    BlockCase{"RM -RF /", kRoot},
                    BlockCase{"timeout 5 nohup nice -n 10 mkfs.ext4 /dev/sdb",
                              "Blocked: filesystem formatting command"},
                    BlockCase{":(){ :|:& };:", "Blocked: fork bomb detected"},
                    BlockCase{"cat x > /dev/sda", "Blocked: direct write to block device"},
                    // Split on a single "&" and on line feeds: the second command has its own segment.
                    BlockCase{"rm -rf /tmp & rm -rf /", kRoot + " (in subcommand: rm -rf /)"},
                    BlockCase{"rm -rf /tmp\nrm -rf /", kRoot + " (in subcommand: rm -rf /)"},
                    // Quotes are removed as bash removes them.
                    BlockCase{"rm -rf /tmp; rm -rf '/'", kRoot + " (in subcommand: rm -rf /)"},
                    // A quoted sentence is an argument, not a command.
                    BlockCase{"echo \"rm -rf /x\"", std::nullopt}));

// Each code handed to a shell is parsed and kept among the last few lines parsed; a code handing
// over more codes than are kept pushed its own line out while it was still being judged.
TEST(HardBlocks, ALineHandingOverManyCodesIsJudgedWhole) {
  // Builds thirteen codes inside one outer "sh -c", with the deletion last. In the raw text a
  // single quote follows "rm -rf /" and is no delimiter, so the block can only come from judging
  // the innermost code.
  std::string inner;
  for (int i = 1; i <= 12; ++i) inner += "sh -c 'echo " + std::to_string(i) + "'; ";
  inner += "sh -c 'rm -rf /'";
  const auto result = check_command_inner("sh -c \"" + inner + "\"", check_dangerous);
  ASSERT_TRUE(result.verdict.is_block());
  EXPECT_TRUE(result.verdict.message.starts_with(kRoot)) << result.verdict.message;
}

struct Strip {
  std::string input;
  std::string expected;
};

class StripWrappers : public testing::TestWithParam<Strip> {};

TEST_P(StripWrappers, Result) {
  EXPECT_EQ(strip_safe_wrappers(GetParam().input), GetParam().expected) << GetParam().input;
}

// Rows whose result equals the input show a prefix that is not understood and stays whole: "5ms"
// has a letter too many, and "-o 0" has its value apart. Others show a wrapper removed with its
// leftovers kept, such as "-- ls" after "timeout 5".
INSTANTIATE_TEST_SUITE_P(
    Table, StripWrappers,
    testing::Values(Strip{"time nohup nice -n 1 stdbuf -oL timeout 5 ls -la", "ls -la"},
                    Strip{"timeout --signal=KILL --kill-after=5 10 ls", "ls"},
                    Strip{"timeout -s HUP -k 1 -- 5 ls", "ls"}, Strip{"timeout 1.5m ls", "ls"},
                    Strip{"timeout 5ms ls", "timeout 5ms ls"}, Strip{"timeout .5 ls", "timeout .5 ls"},
                    Strip{"timeout -f 5 ls", "timeout -f 5 ls"}, Strip{"timeout ls", "timeout ls"},
                    Strip{"timeout 5 -- ls", "-- ls"}, Strip{"time -p ls", "-p ls"}, Strip{"nice -5 ls", "ls"},
                    Strip{"nice -n -5 ls", "ls"}, Strip{"nice -n +5 ls", "nice -n +5 ls"},
                    Strip{"nice -5x ls", "nice -5x ls"}, Strip{"nice -x ls", "-x ls"},
                    Strip{"nice -n 5 -n 6 ls", "-n 6 ls"}, Strip{"stdbuf -i0 -o0 -e0 ls", "ls"},
                    Strip{"stdbuf -o 0 ls", "stdbuf -o 0 ls"}, Strip{"stdbuf -o1M ls", "stdbuf -o1M ls"},
                    Strip{"stdbuf ls", "stdbuf ls"}, Strip{"LANG=C.UTF-8 TZ=UTC ls", "ls"},
                    Strip{"LANG='C' ls", "LANG='C' ls"}, Strip{"FOO=1 ls", "FOO=1 ls"},
                    Strip{"nohup FOO=1 ls", "FOO=1 ls"}, Strip{"timeout 5s ", ""}, Strip{"timeout 5s", "timeout 5s"}));

TEST(TruncateForLog, CutsOnACharacterBoundary) {
  EXPECT_EQ(truncate_for_log(std::string(80, 'a')), std::string(80, 'a'));
  EXPECT_EQ(truncate_for_log(std::string(81, 'a')), std::string(80, 'a') + "...");
  // The two-byte character occupies bytes 80 and 81, so a cut at 80 would split it; the whole
  // character is dropped and 79 letters remain.
  std::string text = std::string(79, 'a') + "é" + "zz";
  EXPECT_EQ(truncate_for_log(text), std::string(79, 'a') + "...");
}

TEST(CheckCommandInner, ParsesUpToTenThousandBytes) {
  // kMaxParsedCommandBytes is an inclusive limit, and an empty command is not analysed either.
  EXPECT_TRUE(check_command_inner(std::string(10000, 'a'), check_dangerous).parsed);
  EXPECT_FALSE(check_command_inner(std::string(10001, 'a'), check_dangerous).parsed);
  EXPECT_FALSE(check_command_inner("", check_dangerous).parsed);
}

TEST(CheckCommandInner, JoinsWarnings) {
  auto one = check_command_inner("echo $HOME > out.txt", check_dangerous);
  ASSERT_TRUE(one.verdict.is_warn());
  // One warning comes from the variable and one from the redirection, in table order, so the
  // verdict carries the first and counts the second.
  ASSERT_EQ(one.warnings.size(), 2u);
  EXPECT_EQ(one.verdict.message, one.warnings[0].message + "; (+1 more warning(s))");
  EXPECT_EQ(one.warnings[1].kind, kRedirectionWarning);

  // A single warning is passed on without the counting suffix.
  auto single = check_command_inner("fc -e vi", check_dangerous);
  ASSERT_EQ(single.warnings.size(), 1u);
  EXPECT_EQ(single.verdict.message, single.warnings[0].message);
}

TEST(CheckWithContext, BlocksOnlyDropsWarnings) {
  // The same text gives a pass or a warning depending on the flag alone, and a block survives the
  // flag.
  EXPECT_TRUE(check_with_context("echo $(date)", true).is_pass());
  EXPECT_TRUE(check_with_context("echo $(date)", false).is_warn());
  EXPECT_TRUE(check_with_context("rm -rf /", true).is_block());
}

}  // namespace
}  // namespace lumadrift::agent::bash_security
