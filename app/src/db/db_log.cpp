/*
 * Translates the database layer's levels and passes already formatted messages on to the process
 * logger.
 */
#include "app/src/db/db_log.h"

#include "platform/log/logger.h"

namespace lumadrift::app::db_log {

namespace {
log::Level logger_level(Level level) {
  switch (level) {
    case Level::Info: return log::Level::Info;
    case Level::Warn: return log::Level::Warn;
    case Level::Error: return log::Level::Error;
  }
  // Reached only by a value outside the three enumerators, which then logs as Info.
  return log::Level::Info;
}
}  // namespace

void emit(Level level, std::string_view message) { log::emit_text(logger_level(level), "lumadrift::app::db", message); }

}  // namespace lumadrift::app::db_log
