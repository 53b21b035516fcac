#pragma once
// The shell's log lines. The program's file logger starts only in the setup hook, after the shell
// is built, so the shell writes through a replaceable sink: standard error until the program
// installs its own.

#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace lumadrift::shell {

enum class LogLevel { Debug, Info, Warn, Error };

using LogSink = std::function<void(LogLevel, std::string_view line)>;

// Replaces the sink (thread-safe); an empty function restores the standard-error default, which
// drops debug lines unless LUMADRIFT_SHELL_DEBUG is set.
void set_log_sink(LogSink sink);
void log_line(LogLevel level, std::string_view line);

template <typename... Args>
void log(LogLevel level, fmt::format_string<Args...> pattern, Args&&... args) {
  log_line(level, fmt::format(pattern, std::forward<Args>(args)...));
}

}  // namespace lumadrift::shell
