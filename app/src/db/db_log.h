#pragma once
// Log calls of the database layer: lines go to the process logger under the database's target, where
// tests see them through log::LogCapture.

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace lumadrift::app::db_log {

enum class Level { Info, Warn, Error };

void emit(Level level, std::string_view message);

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
