#include "app/src/db/db_log.h"

#include <mutex>

#include "platform/log/logger.h"

namespace lumadrift::app::db_log {

namespace {
std::mutex g_mutex;
std::function<void(Level, std::string_view)> g_capture;

log::Level logger_level(Level level) {
  switch (level) {
    case Level::Info: return log::Level::Info;
    case Level::Warn: return log::Level::Warn;
    case Level::Error: return log::Level::Error;
  }
  return log::Level::Info;
}
}  // namespace

void emit(Level level, std::string_view message) {
  log::emit_text(logger_level(level), "lumadrift::app::db", message);
  std::lock_guard lock(g_mutex);
  if (g_capture) g_capture(level, message);
}

void set_capture(std::function<void(Level, std::string_view)> capture) {
  std::lock_guard lock(g_mutex);
  g_capture = std::move(capture);
}

}  // namespace lumadrift::app::db_log
