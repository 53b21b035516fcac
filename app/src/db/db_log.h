#pragma once
// Log calls of the database layer. Lines go to the process logger; tests can also capture them to
// check what the set-up reported.

#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace lumadrift::app::db_log {

enum class Level { Info, Warn, Error };

void emit(Level level, std::string_view message);

// Installs a capture that receives every line after the logger (tests); an empty function removes it.
void set_capture(std::function<void(Level, std::string_view)> capture);

template <typename... Args>
void info(fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::Info, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::Warn, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void error(fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::Error, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace lumadrift::app::db_log
