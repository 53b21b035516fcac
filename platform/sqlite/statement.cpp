/*
 * Drives a prepared SQLite statement through binding, stepping and reading the current row. Bind
 * calls funnel their result codes through check_bind(), which turns a failure into an exception,
 * and step() does the same for a failed run. Reads by name first become an index in
 * column_index(), whose tables are rebuilt when SQLite has re-prepared the statement. The handle
 * is shared, so a statement is reset and unbound before this object lets go of it.
 */
#include "platform/sqlite/statement.h"

#include <sqlite3.h>

#include <utility>

namespace lumadrift::sqlite {

Statement::Statement(sqlite3* db, std::shared_ptr<sqlite3_stmt> stmt) : db_(db), stmt_(std::move(stmt)) {}

// The source ends with a null stmt_, which reset() and clear_bindings() skip, so destroying it
// does not touch the handle that moved here. Its look-up state returns to -1 along with the
// emptied tables.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(std::move(other.stmt_)),
      column_names_(std::move(other.column_names_)),
      first_of_name_(std::move(other.first_of_name_)),
      names_of_prepare_(std::exchange(other.names_of_prepare_, -1)),
      last_found_(std::exchange(other.last_found_, -1)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The old handle may live on elsewhere, so it is cleaned while stmt_ still points to it.
    reset();
    clear_bindings();
    db_ = other.db_;
    stmt_ = std::move(other.stmt_);
    column_names_ = std::move(other.column_names_);
    first_of_name_ = std::move(other.first_of_name_);
    names_of_prepare_ = std::exchange(other.names_of_prepare_, -1);
    last_found_ = std::exchange(other.last_found_, -1);
  }
  return *this;
}

Statement::~Statement() {
  // Cached statements go back clean; an own statement is finalized by its deleter.
  reset();
  clear_bindings();
}

void Statement::fail(int rc) const { throw_sqlite_error(db_, rc, sqlite3_sql(stmt_.get())); }

void Statement::check_bind(int rc, int index) const {
  if (rc == SQLITE_OK) return;
  // SQLITE_RANGE gets its own message naming the index: binding parameter 3 of a two-parameter
  // statement reports "no parameter 3 in statement".
  if (rc == SQLITE_RANGE) {
    throw SqliteError(fmt::format("no parameter {} in statement", index), rc, sql_head());
  }
  fail(rc);
}

Statement& Statement::bind(int index, Null) {
  check_bind(sqlite3_bind_null(stmt_.get(), index), index);
  return *this;
}
Statement& Statement::bind(int index, int64_t value) {
  check_bind(sqlite3_bind_int64(stmt_.get(), index, value), index);
  return *this;
}
Statement& Statement::bind(int index, double value) {
  check_bind(sqlite3_bind_double(stmt_.get(), index, value), index);
  return *this;
}
Statement& Statement::bind(int index, std::string_view value) {
  check_bind(sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8), index);
  return *this;
}
Statement& Statement::bind(int index, Blob value) {
  check_bind(sqlite3_bind_blob64(stmt_.get(), index, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT), index);
  return *this;
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_.get()); }

int Statement::parameter_index(std::string_view name) const {
  // The C call needs a NUL-terminated name, which a string_view does not promise, hence the
  // temporary string.
  const int index = sqlite3_bind_parameter_index(stmt_.get(), std::string(name).c_str());
  if (index == 0) throw SqliteError(fmt::format("no parameter named {} in statement", name), 0, sql_head());
  return index;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The failed statement must be reset before it can run again.
  const std::string sql = sqlite3_sql(stmt_.get()) ? sqlite3_sql(stmt_.get()) : "";
  try {
    // Thrown before the reset, so the error is built while the connection is still as the failed
    // step left it.
    throw_sqlite_error(db_, rc, sql);
  } catch (...) {
    sqlite3_reset(stmt_.get());
    throw;
  }
}

int64_t Statement::execute() {
  while (step()) {
  }
  // SQLite keeps this count per connection, so it is read before anything else can run there. The
  // reset that follows keeps the bindings, so the same values can be executed again.
  const int64_t changed = sqlite3_changes64(db_);
  sqlite3_reset(stmt_.get());
  return changed;
}

void Statement::reset() noexcept {
  if (stmt_) sqlite3_reset(stmt_.get());
}
void Statement::clear_bindings() noexcept {
  if (stmt_) sqlite3_clear_bindings(stmt_.get());
}

int Statement::column_count() const { return sqlite3_column_count(stmt_.get()); }

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_.get(), index);
  return name ? name : "";
}

int Statement::column_index(std::string_view name) const {
  // A re-prepare (after a schema change) may give the statement other columns.
  const int prepared = sqlite3_stmt_status(stmt_.get(), SQLITE_STMTSTATUS_REPREPARE, 0);
  // SQLite's count starts at 0, so the initial -1 forces the first look-up to fill the tables.
  if (prepared != names_of_prepare_) {
    const int n = column_count();
    column_names_.assign(static_cast<size_t>(n), std::string());
    for (int i = 0; i < n; ++i) {
      const char* c = sqlite3_column_name(stmt_.get(), i);
      if (c != nullptr) column_names_[static_cast<size_t>(i)] = c;
    }
    // A name given to two columns (a join's "id") means its first one, wherever the search starts.
    first_of_name_.resize(static_cast<size_t>(n));
    // For columns y, id, x, id this yields 0, 1, 2, 1: the second "id" points back to the first.
    for (int i = 0; i < n; ++i) {
      int first = i;
      for (int j = 0; j < i && first == i; ++j)
        if (column_names_[static_cast<size_t>(j)] == column_names_[static_cast<size_t>(i)]) first = j;
      first_of_name_[static_cast<size_t>(i)] = first;
    }
    names_of_prepare_ = prepared;
    last_found_ = -1;
  }
  const int n = static_cast<int>(column_names_.size());
  // Starts just after the last hit and wraps around. With columns y, id, x, id and last_found_ at
  // 2, "id" matches at 3 and returns 1; the next search then begins at 0. Without columns the loop
  // is skipped, so there is no modulo by zero.
  for (int k = 1; k <= n; ++k) {
    const int i = (last_found_ + k) % n;
    if (column_names_[static_cast<size_t>(i)] == name) {
      last_found_ = i;
      return first_of_name_[static_cast<size_t>(i)];
    }
  }
  throw SqliteError(fmt::format("no column found for name: {}", name), 0, sql_head());
}

ColumnType Statement::column_type(int index) const {
  // Typed reads reach this check through is_null(), so the read_ helpers below need no range check
  // of their own.
  if (index < 0 || index >= column_count()) {
    throw SqliteError(fmt::format("column index out of bounds: {}", index), 0, sql_head());
  }
  switch (sqlite3_column_type(stmt_.get(), index)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Float;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

void Statement::require_not_null(int index) const {
  if (is_null(index)) {
    throw SqliteError(fmt::format("unexpected NULL in column \"{}\"", column_name(index)), 0, sql_head());
  }
}

int64_t Statement::read_int64(int index) const { return sqlite3_column_int64(stmt_.get(), index); }
double Statement::read_double(int index) const { return sqlite3_column_double(stmt_.get(), index); }

std::string Statement::read_text(int index) const {
  // The text is fetched before its size because this call may convert the value: an integer 42
  // becomes "42", and the size is then 2.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), index));
  const int size = sqlite3_column_bytes(stmt_.get(), index);
  return text ? std::string(text, static_cast<size_t>(size)) : std::string();
}

std::vector<uint8_t> Statement::read_blob(int index) const {
  // SQLite returns a null pointer for a zero-length blob, which becomes an empty vector.
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_.get(), index));
  const int size = sqlite3_column_bytes(stmt_.get(), index);
  return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
}

std::string Statement::sql_head() const {
  const char* sql = stmt_ ? sqlite3_sql(stmt_.get()) : nullptr;
  if (sql == nullptr) return {};
  std::string_view s(sql);
  const auto nl = s.find('\n');
  return std::string(nl == std::string_view::npos ? s : s.substr(0, nl));
}

}  // namespace lumadrift::sqlite
