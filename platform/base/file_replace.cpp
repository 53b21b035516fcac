#include "platform/base/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "platform/base/error.h"

namespace lumadrift {
namespace {

std::error_code last_error(int err) { return std::error_code(err, std::generic_category()); }

std::error_code write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return last_error(n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  return {};
}

std::error_code sync_folder_of(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error(errno);
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err == 0 ? std::error_code() : last_error(err);
}

}  // namespace

ReplaceError try_replace_file(const std::filesystem::path& target, std::string_view bytes,
                              const ReplaceOptions& options) {
  static std::atomic<uint64_t> counter{0};
  const std::filesystem::path temp =
      options.temp ? *options.temp
                   : target.parent_path() /
                         fmt::format(".{}.{}-{}.tmp", target.filename().string(), ::getpid(), counter.fetch_add(1));
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.temp ? O_TRUNC : O_EXCL | O_NOFOLLOW);
  const int fd = ::open(temp.c_str(), flags, options.mode);
  if (fd < 0) return {false, last_error(errno)};
  std::error_code ec = write_all(fd, bytes);
  if (!ec && options.exact_mode && ::fchmod(fd, options.mode) != 0) ec = last_error(errno);
  if (!ec && options.sync && ::fsync(fd) != 0) ec = last_error(errno);
  if (::close(fd) != 0 && !ec) ec = last_error(errno);
  if (!ec && options.keep_existing) {
    const int err = ::link(temp.c_str(), target.c_str()) == 0 || errno == EEXIST ? 0 : errno;
    ::unlink(temp.c_str());
    if (err != 0) return {true, last_error(err)};
  } else if (!ec && ::rename(temp.c_str(), target.c_str()) != 0) {
    const ReplaceError failed{true, last_error(errno)};
    ::unlink(temp.c_str());
    return failed;
  }
  if (ec) {
    ::unlink(temp.c_str());
    return {false, ec};
  }
  if (options.sync_folder) {
    if (auto folder = sync_folder_of(target)) return {true, folder};
  }
  return {};
}

void replace_file(const std::filesystem::path& target, std::string_view bytes, const ReplaceOptions& options) {
  if (const ReplaceError failed = try_replace_file(target, bytes, options)) throw Error(failed.code.message());
}

}  // namespace lumadrift
