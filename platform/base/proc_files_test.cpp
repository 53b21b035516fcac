#include "platform/base/proc_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace lumadrift::proc {
namespace {

TEST(ProcFiles, StatLinesWhoseNamesHoldBlanksAndParentheses) {
  // Fields 3-22 of a real stat line, the start time (field 22) being 4242.
  const std::string tail = " S 77 1 1 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 4242 1000 10";
  for (const std::string name : {"bash", "Web Content", "a) b (c", "))", ""}) {
    const std::string line = "1234 (" + name + ")" + tail;
    const auto stat = parse_stat(line);
    ASSERT_TRUE(stat) << line;
    EXPECT_EQ(stat->name, name);
    EXPECT_EQ(stat->parent, 77);
    EXPECT_EQ(stat->start_ticks, 4242u);
  }
  EXPECT_FALSE(parse_stat(""));
  EXPECT_FALSE(parse_stat("1234 no name here"));
}

TEST(ProcFiles, ALiveProcessIsListedAndMeasuredAndAnEndedOneIsNot) {
  const auto self = parse_stat(read_file(::getpid(), "stat"));
  ASSERT_TRUE(self);
  EXPECT_EQ(self->parent, ::getppid());
  EXPECT_GT(own_memory_kb(::getpid()).value_or(0), 0u);

  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  bool listed = false;
  for_each_process([&](pid_t pid) { listed = listed || pid == ::getpid(); });
  EXPECT_TRUE(listed);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(read_file(child, "stat"), "");
  EXPECT_FALSE(own_memory_kb(child));
}

}  // namespace
}  // namespace lumadrift::proc
