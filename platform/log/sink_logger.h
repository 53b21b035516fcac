#pragma once
// The filter and the two sinks as one object. The process-wide logger is one of these; tests build
// their own with a temporary folder and a pipe in place of standard output.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string_view>

#include "platform/log/daily_appender.h"
#include "platform/log/filter.h"
#include "platform/log/logger.h"

namespace lumadrift::log {

class SinkLogger {
 public:
  struct Options {
    std::filesystem::path log_dir;
    int console_fd = 1;  // -1: no console sink
    bool console_colour = true;
    Filter filter = Filter::plain(Level::Info);
    DailyLocalAppender::DateSource date_source;  // empty: the real local date
  };

  explicit SinkLogger(Options options);

  void set_filter(Filter filter);
  bool enabled(Level level, std::string_view target) const;
  Level threshold() const;

  // Writes one message to both sinks (the caller has checked the filter).
  void emit(Level level, std::string_view target, std::string_view message, std::span<const Field> fields,
            const Span* scope);
  // The file-only line written when a span ends.
  void emit_span_close(const Span& span, Level level, std::string_view target, int64_t busy_ns, int64_t idle_ns);
  // Runs `body` under the file sink's lock.
  void hold_file(const std::function<void()>& body);

 private:
  void write_file(std::string_view line);
  void write_console(std::string_view line);

  int console_fd_;
  bool console_colour_;
  mutable std::shared_mutex filter_mutex_;
  Filter filter_;
  std::mutex file_mutex_;
  DailyLocalAppender appender_;
  std::mutex console_mutex_;
};

}  // namespace lumadrift::log
