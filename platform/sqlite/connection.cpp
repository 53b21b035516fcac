#include "platform/sqlite/connection.h"

#include <sqlite3.h>

namespace lumadrift::sqlite {

namespace {
std::shared_ptr<sqlite3_stmt> prepare_raw(sqlite3* db, std::string_view sql, unsigned flags) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr);
  if (rc != SQLITE_OK) throw_sqlite_error(db, rc, sql);
  if (stmt == nullptr) throw SqliteError("empty statement", SQLITE_MISUSE, std::string(sql));
  return std::shared_ptr<sqlite3_stmt>(stmt, [](sqlite3_stmt* s) { sqlite3_finalize(s); });
}
}  // namespace

std::unique_ptr<Connection> Connection::open(const std::string& path, const ConnectionOptions& options) {
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
  if (options.read_only) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE;
    if (options.create) flags |= SQLITE_OPEN_CREATE;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    sqlite3_close_v2(db);
    throw SqliteError(fmt::format("{}: {}", message, path), code);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(options.busy_timeout.count()));
  return std::unique_ptr<Connection>(new Connection(db, options.statement_cache_capacity, options.busy_timeout));
}

Connection::Connection(sqlite3* db, size_t cache_capacity, std::chrono::milliseconds busy_timeout)
    : db_(db),
      cache_capacity_(cache_capacity),
      opened_at_(std::chrono::steady_clock::now()),
      busy_timeout_(busy_timeout) {}

void Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
  busy_timeout_ = timeout;
}

Connection::~Connection() {
  cache_.clear();
  lru_.clear();
  // close_v2 defers the close until statements still held elsewhere are finalized.
  sqlite3_close_v2(db_);
}

void Connection::exec(std::string_view sql) {
  const std::string text(sql);
  char* err = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (err != nullptr) sqlite3_free(err);
  if (rc != SQLITE_OK) throw_sqlite_error(db_, rc, sql);
}

Statement Connection::prepare(std::string_view sql) { return Statement(db_, prepare_raw(db_, sql, 0)); }

Statement Connection::cached(std::string_view sql) {
  if (cache_capacity_ == 0) return prepare(sql);
  auto it = cache_.find(sql);
  if (it != cache_.end()) {
    auto entry = it->second;
    if (entry->stmt.use_count() > 1) return prepare(sql);  // still in use by an enclosing caller
    lru_.splice(lru_.begin(), lru_, entry);
    return Statement(db_, entry->stmt);
  }
  auto stmt = prepare_raw(db_, sql, SQLITE_PREPARE_PERSISTENT);
  lru_.push_front(CacheEntry{std::string(sql), stmt});
  cache_.emplace(std::string_view(lru_.front().sql), lru_.begin());
  while (lru_.size() > cache_capacity_) {
    cache_.erase(std::string_view(lru_.back().sql));
    lru_.pop_back();
  }
  return Statement(db_, std::move(stmt));
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int64_t Connection::changes() const { return sqlite3_changes64(db_); }
bool Connection::in_autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

}  // namespace lumadrift::sqlite
