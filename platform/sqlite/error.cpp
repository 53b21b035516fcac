/*
 * Turns a failed SQLite call into a thrown SqliteError, preferring the connection's own message
 * and extended code to the bare result code.
 */
#include "platform/sqlite/error.h"

#include <sqlite3.h>

namespace lumadrift::sqlite {

namespace {
std::string first_line(std::string_view sql) {
  while (!sql.empty() && (sql.front() == ' ' || sql.front() == '\n' || sql.front() == '\t')) sql.remove_prefix(1);
  const auto nl = sql.find('\n');
  return std::string(nl == std::string_view::npos ? sql : sql.substr(0, nl));
}
}  // namespace

void throw_sqlite_error(sqlite3* db, int rc, std::string_view sql) {
  std::string message;
  int code = rc;
  if (db != nullptr) {
    message = sqlite3_errmsg(db);
    code = sqlite3_extended_errcode(db);
    // The connection's code is kept only if its low byte matches rc: for rc 5, 261 stays but 1
    // gives way to 5.
    if ((code & 0xff) != (rc & 0xff)) code = rc;
  }
  if (message.empty() || message == "not an error") message = sqlite3_errstr(rc);
  throw SqliteError(std::move(message), code, first_line(sql));
}

}  // namespace lumadrift::sqlite
