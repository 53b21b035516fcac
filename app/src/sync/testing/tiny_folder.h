#pragma once
// A folder on a file system of its own, small enough to fill in a test and able to turn read-only:
// a child process enters a new user and mount namespace, mounts a tmpfs of the given size on an
// empty temporary folder and waits; the test reaches the mount through /proc/<child>/root. Needs
// unprivileged user namespaces; `available()` is false where the system refuses them.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <fmt/format.h>

namespace lumadrift::app::testing {

class TinyFolder {
 public:
  explicit TinyFolder(uint64_t bytes) {
    char pattern[] = "/tmp/ld-tiny-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    mount_point_ = pattern;
    // Everything the child needs is formed before the fork: after it, only system calls.
    const std::string uid_map = fmt::format("0 {} 1", ::getuid());
    const std::string gid_map = fmt::format("0 {} 1", ::getgid());
    const std::string options = fmt::format("size={},mode=0777", bytes);
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0) return;
    if (::pipe(from_child) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_child[1]);
      ::close(from_child[0]);
      const auto write_file = [](const char* path, const std::string& text) {
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        return ok;
      };
      char ok = 0;
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
        write_file("/proc/self/setgroups", "deny");
        if (write_file("/proc/self/uid_map", uid_map) && write_file("/proc/self/gid_map", gid_map) &&
            ::mount("none", mount_point_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
          ok = 1;
        }
      }
      (void)!::write(from_child[1], &ok, 1);
      // Each byte from the test is a request: 'r' makes the folder read-only.
      char request = 0;
      while (::read(to_child[0], &request, 1) == 1) {
        char done = 0;
        if (request == 'r' &&
            ::mount("none", mount_point_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, options.c_str()) == 0) {
          done = 1;
        }
        (void)!::write(from_child[1], &done, 1);
      }
      ::_exit(0);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    to_child_ = to_child[1];
    from_child_ = from_child[0];
    char ok = 0;
    available_ = pid_ > 0 && ::read(from_child_, &ok, 1) == 1 && ok == 1;
  }
  ~TinyFolder() {
    if (to_child_ >= 0) ::close(to_child_);
    if (from_child_ >= 0) ::close(from_child_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    if (!mount_point_.empty()) std::filesystem::remove(mount_point_, ignored);
  }
  TinyFolder(const TinyFolder&) = delete;
  TinyFolder& operator=(const TinyFolder&) = delete;

  bool available() const { return available_; }
  // The folder as this process reaches it.
  std::filesystem::path path() const { return fmt::format("/proc/{}/root{}", pid_, mount_point_.string()); }
  // Turns the file system read-only; true when it did.
  bool make_read_only() {
    const char request = 'r';
    char done = 0;
    return ::write(to_child_, &request, 1) == 1 && ::read(from_child_, &done, 1) == 1 && done == 1;
  }

 private:
  std::filesystem::path mount_point_;
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  bool available_ = false;
};

}  // namespace lumadrift::app::testing
