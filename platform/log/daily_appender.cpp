/*
 * Appends log bytes to a file named after the local date and moves to a new file when that date
 * changes. Every write asks for the date and compares it with that of the open file, so no timer
 * is needed and a day without lines leaves no file. A buffer that takes several writes can begin
 * in one day's file and end in the next.
 */
#include "platform/log/daily_appender.h"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace lumadrift::log {

std::string local_date_today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0: 125, 0, 9 gives "2025-01-09".
  return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

DailyLocalAppender::DailyLocalAppender(std::filesystem::path directory, std::string prefix, DateSource date_source)
    : directory_(std::move(directory)), prefix_(std::move(prefix)), date_source_(std::move(date_source)) {}

DailyLocalAppender::~DailyLocalAppender() {
  if (fd_ >= 0) ::close(fd_);
}

std::string DailyLocalAppender::today() {
  if (date_source_) return date_source_();
  // The local date changes at most once a second; localtime_r is not free at high line rates.
  long long second = static_cast<long long>(std::time(nullptr));
  if (second != cached_second_) {
    cached_second_ = second;
    cached_date_ = local_date_today();
  }
  return cached_date_;
}

long DailyLocalAppender::write(std::string_view bytes) {
  std::string date = today();
  if (fd_ < 0 || date != current_date_) {
    std::filesystem::path path = directory_ / fmt::format("{}.{}", prefix_, date);
    // Private to the user: log lines name conversations, files and servers.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -errno;
    ::fchmod(fd, 0600);  // a file an older version made with wider rights
    std::string marker = fmt::format("=== log file rotated: {} ===\n", date);
    // A marker that cannot be written must not cost the line that follows it.
    [[maybe_unused]] ssize_t ignored = ::write(fd, marker.data(), marker.size());
    current_date_ = std::move(date);
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  ssize_t n = ::write(fd_, bytes.data(), bytes.size());
  return n < 0 ? -errno : static_cast<long>(n);
}

int DailyLocalAppender::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    long n = write(bytes);
    if (n == -EINTR) continue;
    if (n < 0) return static_cast<int>(n);
    if (n == 0) return -EIO;
    // After a short write only the rest is tried again: 60 of 100 bytes written leaves 40.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace lumadrift::log
