/*
 * Each step of replace_file must succeed before the next one starts, and the first errno that
 * stops it becomes the text of an Error. The rename comes last, so a failure at any earlier point
 * leaves the target untouched.
 */
#include "app/src/sync_crypto_state/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "platform/base/error.h"

namespace lumadrift::app::sync_crypto_state {
namespace {

Error system_error(int err) { return Error(std::error_code(err, std::generic_category()).message()); }

}  // namespace

void replace_file(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
  static std::atomic<uint64_t> counter{0};
  auto tmp =
      target.parent_path() / fmt::format(".{}.{}-{}.tmp", target.filename().string(), ::getpid(), counter.fetch_add(1));
  // O_EXCL refuses a name that already exists, so a leftover file is never written into.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw system_error(errno);
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw system_error(err);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) fail(errno);
  // The descriptor is not to be used after close, even a failed one, so this path unlinks without
  // calling `fail`.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw system_error(err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw system_error(err);
  }
}

}  // namespace lumadrift::app::sync_crypto_state
