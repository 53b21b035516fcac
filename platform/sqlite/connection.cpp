#include "platform/sqlite/connection.h"

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <thread>

#include "platform/sqlite/busy_wait.h"

namespace lumadrift::sqlite {

namespace {
std::shared_ptr<sqlite3_stmt> prepare_raw(sqlite3* db, std::string_view sql, unsigned flags) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr);
  if (rc != SQLITE_OK) throw_sqlite_error(db, rc, sql);
  if (stmt == nullptr) throw SqliteError("empty statement", SQLITE_MISUSE, std::string(sql));
  return std::shared_ptr<sqlite3_stmt>(stmt, [](sqlite3_stmt* s) { sqlite3_finalize(s); });
}

// The tally of busy-wait pauses of one database file, shared by its open connections and forgotten
// with the last of them. A connection without a file (in memory, temporary) has one of its own.
std::shared_ptr<std::atomic<uint64_t>> lock_waits_of(sqlite3* db) {
  const char* name = sqlite3_db_filename(db, "main");
  if (name == nullptr || *name == '\0') return std::make_shared<std::atomic<uint64_t>>(0);
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<std::atomic<uint64_t>>, std::less<>> tallies;
  std::lock_guard lock(mutex);
  std::erase_if(tallies, [](const auto& entry) { return entry.second.expired(); });
  auto& entry = tallies[name];
  auto tally = entry.lock();
  if (!tally) {
    tally = std::make_shared<std::atomic<uint64_t>>(0);
    entry = tally;
  }
  return tally;
}
}  // namespace

// SQLite calls this while another connection holds the lock it needs; `attempt` counts the calls
// of one wait (0 on the first).
int Connection::wait_for_lock(void* self, int attempt) {
  auto& c = *static_cast<Connection*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (attempt == 0) c.busy_since_ = now;
  const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(now - c.busy_since_);
  const auto pause = busy_pause(attempt, waited, c.busy_timeout_);
  if (pause <= std::chrono::microseconds::zero()) return 0;
  // Every pause counts, not only a wait's first: a writer still waiting after the lock's holder let
  // it go once is seen waiting again.
  if (c.counts_lock_waits_) c.lock_waits_->fetch_add(1, std::memory_order_relaxed);
  std::this_thread::sleep_for(pause);
  return 1;
}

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
  auto connection =
      std::unique_ptr<Connection>(new Connection(db, options.statement_cache_capacity, options.busy_timeout));
  sqlite3_busy_handler(db, &Connection::wait_for_lock, connection.get());
  return connection;
}

Connection::Connection(sqlite3* db, size_t cache_capacity, std::chrono::milliseconds busy_timeout)
    : db_(db),
      cache_capacity_(cache_capacity),
      opened_at_(std::chrono::steady_clock::now()),
      busy_timeout_(busy_timeout),
      lock_waits_(lock_waits_of(db)) {}

void Connection::set_busy_timeout(std::chrono::milliseconds timeout) { busy_timeout_ = timeout; }

Connection::~Connection() {
  cache_.clear();
  lru_.clear();
  // close_v2 defers the close until statements still held elsewhere are finalized; the handler
  // would outlive this object then.
  sqlite3_busy_handler(db_, nullptr, nullptr);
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
int64_t Connection::total_changes() const { return sqlite3_total_changes64(db_); }
bool Connection::in_autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

}  // namespace lumadrift::sqlite
