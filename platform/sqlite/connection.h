#pragma once
// One SQLite connection (RAII over sqlite3*), with a cache of prepared statements keyed by SQL text.
//
// Thread rules: a connection is used by one thread at a time. The pool lends each connection to one
// task at a time; nothing in this class locks.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/sqlite/forward.h"
#include "platform/sqlite/statement.h"

namespace lumadrift::sqlite {

struct ConnectionOptions {
  // Open for reading and writing and create the file when it is missing (the folder must exist).
  bool create = true;
  bool read_only = false;
  // How long a statement retries while another connection holds a lock, then fails with SQLITE_BUSY
  // (the pauses between tries: busy_wait.h).
  std::chrono::milliseconds busy_timeout{5000};
  // Prepared statements kept per connection, reused by their SQL text (least recently used goes).
  size_t statement_cache_capacity = 100;
};

class Connection {
 public:
  // Opens the file with extended result codes on and a private page cache. A file that is not a
  // database is noticed by the first statement that reads it, not here.
  static std::unique_ptr<Connection> open(const std::string& path, const ConnectionOptions& options = {});

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one or more statements without parameters or results (schema text, pragmas).
  void exec(std::string_view sql);

  // A statement of its own, finalized when the object goes.
  Statement prepare(std::string_view sql);
  // A statement from the cache (prepared on first use). When the cached statement for this text is
  // still in use by an enclosing caller, a fresh uncached one is returned instead.
  Statement cached(std::string_view sql);

  // Prepares (from the cache), binds the arguments to ?1, ?2, ... and steps to the end; returns the
  // number of rows changed.
  template <typename... Args>
  int64_t execute(std::string_view sql, const Args&... args) {
    Statement st = cached(sql);
    st.bind_all(args...);
    return st.execute();
  }
  // Prepares (from the cache) and binds; the caller steps through the rows.
  template <typename... Args>
  Statement query(std::string_view sql, const Args&... args) {
    Statement st = cached(sql);
    st.bind_all(args...);
    return st;
  }
  // The first column of the first row, or nullopt when there is no row.
  template <typename T, typename... Args>
  std::optional<T> query_value(std::string_view sql, const Args&... args) {
    Statement st = query(sql, args...);
    if (!st.step()) return std::nullopt;
    return st.get<T>(0);
  }

  int64_t last_insert_rowid() const;
  int64_t changes() const;
  // Rows changed since the connection opened, counting those of virtual tables' own commands.
  int64_t total_changes() const;
  // False while a transaction is open on this connection.
  bool in_autocommit() const;
  size_t cached_statement_count() const { return cache_.size(); }

  std::chrono::steady_clock::time_point opened_at() const { return opened_at_; }
  sqlite3* raw() const noexcept { return db_; }

  std::chrono::milliseconds busy_timeout() const { return busy_timeout_; }
  void set_busy_timeout(std::chrono::milliseconds timeout);

  // The times any connection of this process to the same database file has paused in its busy wait,
  // so work that takes the write lock in steps can tell whether anyone waited for it meanwhile. A
  // connection whose own waits must not count (that work's own) turns its counting off.
  uint64_t lock_waits() const { return lock_waits_->load(std::memory_order_relaxed); }
  void set_counts_lock_waits(bool counts) { counts_lock_waits_ = counts; }
  bool counts_lock_waits() const { return counts_lock_waits_; }

 private:
  Connection(sqlite3* db, size_t cache_capacity, std::chrono::milliseconds busy_timeout);
  static int wait_for_lock(void* self, int attempt);

  struct CacheEntry {
    std::string sql;
    std::shared_ptr<sqlite3_stmt> stmt;
  };

  sqlite3* db_;
  size_t cache_capacity_;
  std::list<CacheEntry> lru_;  // most recently used first
  std::unordered_map<std::string_view, std::list<CacheEntry>::iterator> cache_;
  std::chrono::steady_clock::time_point opened_at_;
  std::chrono::milliseconds busy_timeout_;
  std::chrono::steady_clock::time_point busy_since_;   // when the current wait for a lock began
  std::shared_ptr<std::atomic<uint64_t>> lock_waits_;  // shared by the file's connections
  bool counts_lock_waits_ = true;
};

}  // namespace lumadrift::sqlite
