/*
 * Passes each line to the installed sink, or to standard error when none is set.
 */
#include "platform/shell/base/log.h"

#include "platform/shell/base/guard.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace lumadrift::shell {
namespace {

std::mutex g_mutex;
LogSink g_sink;

void default_sink(LogLevel level, std::string_view line) {
  // Read once, at the first line that gets here; later changes to the variable have no effect.
  static const bool debug = std::getenv("LUMADRIFT_SHELL_DEBUG") != nullptr;
  if (level == LogLevel::Debug && !debug) return;
  static constexpr const char* names[] = {"DEBUG", "INFO", "WARN", "ERROR"};
  std::fprintf(stderr, "[%s] %.*s\n", names[static_cast<int>(level)], static_cast<int>(line.size()), line.data());
}

}  // namespace

void set_log_sink(LogSink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

void log_line(LogLevel level, std::string_view line) {
  LogSink sink;
  {
    // Copied under the lock but called outside it, so a sink may itself log or replace the sink
    // without deadlocking.
    std::lock_guard lock(g_mutex);
    sink = g_sink;
  }
  if (sink)
    sink(level, line);
  else
    default_sink(level, line);
}

void log_callback_failure(std::string_view where, const std::exception* error) noexcept {
  // Formatting or the sink may throw, and an exception leaving this noexcept function would end
  // the process.
  try {
    log(LogLevel::Error, "🪟 [shell] {} failed: {}", where, error ? error->what() : "an exception of unknown type");
  } catch (...) {
    std::fputs("[ERROR] a shell callback failed and its failure could not be logged\n", stderr);
  }
}

}  // namespace lumadrift::shell
