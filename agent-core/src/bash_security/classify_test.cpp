/*
 * Checks that a cached classification equals the first one, that masking a here-document body
 * keeps the text's length, and which commands count as able to change the shell's directory.
 */
#include "agent-core/src/bash_security/classify.h"

#include <gtest/gtest.h>

namespace lumadrift::agent::bash_security {
namespace {

TEST(ClassifyCommand, CachedResultEqualsAFreshCheck) {
  auto first = classify_command("echo $HOME > out.txt");
  auto second = classify_command("echo $HOME > out.txt");
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first.verdict.is_warn());
  // Texts that differ only in white space are different commands.
  EXPECT_NE(classify_command("echo  $HOME > out.txt").verdict.message, std::string());
}

// Equal length means that offsets into the masked text still fit the original command.
TEST(MaskHeredocBodies, BlanksBodiesKeepingLength) {
  std::string cmd = "cat <<EOF > f\nrm -rf ~\nEOF";
  std::string masked = mask_heredoc_bodies(cmd);
  EXPECT_EQ(masked.size(), cmd.size());
  EXPECT_EQ(masked.find("rm"), std::string::npos);
  EXPECT_EQ(mask_heredoc_bodies("ls"), "ls");
}

TEST(ChangesDirectory, Table) {
  for (auto c :
       {"cd /tmp && ls", "pushd x", "source env.sh", ". ./env.sh", "ls; . x", "echo done\n. x", "$X", "(cd x)"})
    EXPECT_TRUE(changes_directory(c)) << c;
  // Too long to parse: nobody can tell.
  EXPECT_TRUE(changes_directory(std::string(10001, 'a')));
  // The letters "cd" and "." count only as a command word, not as an argument, a quoted text or
  // part of a path.
  for (auto c : {"ls ./x", "grep . file", "echo a.b", "echo cd", "git commit -m 'cd here'"})
    EXPECT_FALSE(changes_directory(c)) << c;
}

}  // namespace
}  // namespace lumadrift::agent::bash_security
