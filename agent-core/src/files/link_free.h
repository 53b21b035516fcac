#pragma once
// Opening exactly the path that was checked. The file tools judge a path after resolving it (see
// path_policy::resolve_physical), so the form they hold has no link in it; these calls open that
// form and refuse to follow any link, so a link swapped in after the check makes the call fail
// instead of leading it elsewhere. Writes never open the destination: they fill a fresh file
// beside it and rename it into place, so a link or a hard link planted at the name is replaced,
// never written through.
//
// openat2 with RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS where the kernel has it, else a walk
// from "/" one component at a time with O_NOFOLLOW.
//
// Failures throw IoError with the system's reason (ELOOP for a link met on the way).

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>

namespace lumadrift::agent::tools {

// An owned descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens an absolute path with `flags` (O_CLOEXEC added) following no link anywhere.
UniqueFd open_link_free(const std::filesystem::path& path, int flags, mode_t mode = 0);

// A regular file opened for reading: non-blocking while opening (a planted FIFO cannot stall the
// tool), then refused unless fstat shows a regular file (EISDIR for a folder, EINVAL otherwise) that
// is not another name of a protected file (EACCES, see protected_inodes.h). `status`, when given,
// receives the file's fstat.
UniqueFd open_regular_for_read(const std::filesystem::path& path, struct stat* status = nullptr);

// Creates the missing folders of an absolute path, each made and entered without following links.
void create_dirs_link_free(const std::filesystem::path& path);

// Replaces (or creates) the file at an absolute path: `fill` writes the new bytes to a temporary
// file in the same folder, which is then renamed over the name. The folder is opened link-free and
// checked with fstat. The new file keeps the permission bits of the file it replaces, else takes
// `mode` (umask applied); `extra_mode` bits are added either way.
void replace_file_link_free(const std::filesystem::path& path, const std::function<void(int fd)>& fill,
                            mode_t mode = 0666, mode_t extra_mode = 0);

// Writes all of `size` bytes at `data` to `fd`, retrying interrupted and short writes.
void write_all(int fd, const char* data, size_t size);
// Copies what is left to read from `from` into `to`.
void copy_all(int from, int to);

}  // namespace lumadrift::agent::tools
