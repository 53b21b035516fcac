#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// A static whose destructor ends the process with status 3: if the test binary ran static
// destructors at its end, this test would fail through the binary's exit status.
TEST(TestMain, StaticDestructorsDoNotRunWhenTheTestsEnd) {
  struct ExitsWhenDestroyed {
    ~ExitsWhenDestroyed() { ::_exit(3); }
  };
  static ExitsWhenDestroyed sentinel;
  (void)sentinel;
}

std::string mount_table(const char* path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A mount made by a test is seen by the test, not by the machine's other processes.
TEST(TestMain, MountsOfATestStayInItsProcess) {
  namespace fs = std::filesystem;
  const fs::path place = fs::temp_directory_path() / ("ld-test-main-" + std::to_string(::getpid()));
  fs::create_directories(place);
  if (::mount("none", place.c_str(), "tmpfs", 0, nullptr) != 0) {
    fs::remove(place);
    GTEST_SKIP() << "mounting needs privileges this run does not have";
  }
  const std::string mine = mount_table("/proc/self/mountinfo");
  const std::string machines = mount_table("/proc/1/mountinfo");
  ::umount2(place.c_str(), MNT_DETACH);
  fs::remove(place);
  EXPECT_NE(mine.find(place.string()), std::string::npos);
  ASSERT_FALSE(machines.empty());
  EXPECT_EQ(machines.find(place.string()), std::string::npos);
}

}  // namespace
