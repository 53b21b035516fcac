#include "app/src/db/db_log.h"

#include <mutex>

namespace lumadrift::app::db_log {

namespace {
std::mutex g_mutex;
std::function<void(Level, std::string_view)> g_capture;
}  // namespace

void emit(Level level, std::string_view message) {
  {
    std::lock_guard lock(g_mutex);
    if (g_capture) g_capture(level, message);
  }
  (void)message;
}

void set_capture(std::function<void(Level, std::string_view)> capture) {
  std::lock_guard lock(g_mutex);
  g_capture = std::move(capture);
}

}  // namespace lumadrift::app::db_log
