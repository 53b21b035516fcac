#pragma once
// The error of a failed SQLite call: SQLite's own message as the text, with the extended result code
// and the first line of the statement kept beside it so that a constraint violation can be told apart
// from I/O or a busy file.

#include <string>

#include "platform/base/error.h"
#include "platform/sqlite/forward.h"

namespace lumadrift::sqlite {

class SqliteError : public lumadrift::Error {
 public:
  SqliteError(std::string message, int extended_code, std::string statement = {})
      : Error(std::move(message)), extended_code_(extended_code), statement_(std::move(statement)) {}

  // SQLite's extended result code (SQLITE_CONSTRAINT_UNIQUE, SQLITE_BUSY, ...); 0 for errors of this
  // layer itself (pool time-out, NULL in a required column).
  int extended_code() const noexcept { return extended_code_; }
  // The primary result code (the low byte of the extended one).
  int primary_code() const noexcept { return extended_code_ & 0xff; }
  // First line of the statement that failed, empty when the failure had no statement.
  const std::string& statement() const noexcept { return statement_; }

 private:
  int extended_code_;
  std::string statement_;
};

// Builds the error from the connection's current error state.
[[noreturn]] void throw_sqlite_error(sqlite3* db, int rc, std::string_view sql = {});

}  // namespace lumadrift::sqlite
