#include "platform/runtime/spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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

// Runs `script` in sh with its standard output on a pipe; returns what it wrote.
std::string run_sh(const std::string& script, std::vector<ChildFd> extra) {
  Pipe out;
  SpawnRequest request{.program = "/bin/sh", .argv = {"sh", "-c", script}};
  request.fds = {ChildFd::copy(out.write, 1)};
  for (ChildFd& fd : extra) request.fds.push_back(std::move(fd));
  pid_t pid = -1;
  EXPECT_EQ(spawn_child(request, pid), 0);
  out.close_write();
  const std::string text = read_all(out.read);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

// The numbers sh can write to among 3..64.
constexpr const char* kOpenFds = "for f in $(seq 3 64); do if { : >&$f; } 2>/dev/null; then echo $f; fi; done";

// Descriptors this process leaves inheritable never reach the child, whether their numbers lie
// below or above the ones it is handed.
TEST(SpawnTest, TheChildHasOnlyTheDescriptorsItIsHanded) {
  const int low = ::open("/dev/null", O_WRONLY);  // no close-on-exec
  ASSERT_GE(low, 0);
  const int high = ::fcntl(low, F_DUPFD, 40);
  ASSERT_GE(high, 40);
  Pipe handed;
  EXPECT_EQ(run_sh(kOpenFds, {ChildFd::copy(handed.write, 7), ChildFd::open("/dev/null", O_WRONLY, 9)}), "7\n9\n");
  EXPECT_EQ(run_sh(kOpenFds, {}), "");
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
  request.search_path = false;
  request.program = "no-such-program-here";
  EXPECT_EQ(spawn_child(request, pid), ENOENT);
}

}  // namespace
}  // namespace lumadrift::runtime
