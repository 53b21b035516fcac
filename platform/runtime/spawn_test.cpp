#include "platform/runtime/spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace lumadrift::runtime {
namespace {

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) read = fds[0], write = fds[1];
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  void close_write() { ::close(std::exchange(write, -1)); }
};

std::string read_all(int fd) {
  std::string out;
  char chunk[256];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<size_t>(n));
  return out;
}

// The descriptor numbers a child holds, read while it waits on its standard input. A byte echoed
// through it first: until then the program may still hold files of its own start (its locale's).
std::set<int> fds_of_child(std::vector<ChildFd> handed) {
  Pipe in, out;
  SpawnRequest request{.program = "/bin/cat", .argv = {"cat"}};
  request.fds = {ChildFd::copy(in.read, 0), ChildFd::copy(out.write, 1)};
  for (ChildFd& fd : handed) request.fds.push_back(std::move(fd));
  pid_t pid = -1;
  EXPECT_EQ(spawn_child(request, pid), 0);
  char echoed = 0;
  EXPECT_EQ(::write(in.write, "x", 1), 1);
  EXPECT_EQ(::read(out.read, &echoed, 1), 1);
  std::set<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid)))
    fds.insert(std::stoi(entry.path().filename().string()));
  in.close_write();
  ::waitpid(pid, nullptr, 0);
  return fds;
}

// Descriptors this process leaves inheritable never reach the child, whether their numbers lie
// below or above the ones it is handed.
TEST(SpawnTest, TheChildHasOnlyTheDescriptorsItIsHanded) {
  const int low = ::open("/dev/null", O_WRONLY);  // no close-on-exec
  ASSERT_GE(low, 0);
  const int high = ::fcntl(low, F_DUPFD, 40);
  ASSERT_GE(high, 40);
  Pipe handed;
  EXPECT_EQ(fds_of_child({ChildFd::copy(handed.write, 7), ChildFd::open("/dev/null", O_WRONLY, 9)}),
            (std::set<int>{0, 1, 2, 7, 9}));
  EXPECT_EQ(fds_of_child({}), (std::set<int>{0, 1, 2}));
  ::close(low);
  ::close(high);
}

TEST(SpawnTest, EnvironmentFolderAndFailures) {
  SpawnRequest request{.program = "sh", .search_path = true, .argv = {"sh", "-c", "echo \"$ONLY $(pwd)\""}};
  Pipe out;
  request.fds = {ChildFd::copy(out.write, 1)};
  request.env = std::vector<std::string>{"ONLY=set", "PATH=/usr/bin:/bin"};
  request.cwd = "/";
  pid_t pid = -1;
  ASSERT_EQ(spawn_child(request, pid), 0);
  out.close_write();
  EXPECT_EQ(read_all(out.read), "set /\n");
  ::waitpid(pid, nullptr, 0);

  // Without the search a bare name is a path in the folder, which does not hold it.
  const SpawnRequest missing{.program = "no-such-program-here", .argv = {"x"}, .cwd = "/"};
  EXPECT_EQ(spawn_child(missing, pid), ENOENT);
}

}  // namespace
}  // namespace lumadrift::runtime
