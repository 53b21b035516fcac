#pragma once
// The writer behind the file sink: one file per local calendar day, "<prefix>.<YYYY-MM-DD>", opened in
// append mode, announced by a marker line each time a file is opened. Not thread-safe by itself:
// the logger calls it under its own mutex, so the date check, the switch and the write are one step.
// Files are the user's alone (0600).
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace lumadrift::log {

// The current local date as "%Y-%m-%d".
std::string local_date_today();

class DailyLocalAppender {
 public:
  using DateSource = std::function<std::string()>;

  DailyLocalAppender(std::filesystem::path directory, std::string prefix, DateSource date_source = {});
  ~DailyLocalAppender();
  DailyLocalAppender(const DailyLocalAppender&) = delete;
  DailyLocalAppender& operator=(const DailyLocalAppender&) = delete;

  // One write(2) to today's file (opening or switching it first). Returns the count written, or
  // -errno; when opening fails the state is unchanged so the next call tries again.
  long write(std::string_view bytes);
  // Repeats write until everything is written; retries EINTR. 0 or -errno (-EIO for a zero-byte
  // write, "failed to write whole buffer").
  int write_all(std::string_view bytes);
  // Nothing to do: the file is not buffered.
  void flush() {}

  const std::string& current_date() const noexcept { return current_date_; }

 private:
  std::string today();

  std::filesystem::path directory_;
  std::string prefix_;
  DateSource date_source_;
  std::string current_date_;
  int fd_ = -1;
  long long cached_second_ = -1;
  std::string cached_date_;
};

}  // namespace lumadrift::log
