#pragma once
// A bounded pool of connections to one SQLite file.
//
// At most `max_connections` are open at once; a task that finds none free waits, in arrival order,
// up to `acquire_timeout` and then fails. Idle connections are closed after `idle_timeout`, and any
// connection older than `max_lifetime` is closed when it comes back or before it is handed out; a
// fresh one is opened on demand. Every new connection runs the setup hook (pragmas such as
// "PRAGMA foreign_keys = ON") before its first use.
//
// Thread rules: the pool itself is safe to use from any thread. A borrowed connection belongs to
// the borrowing task until the PooledConnection goes out of scope; never share it between threads.
// Every call blocks the calling thread, so tasks run it on the runtime's blocking pool.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sqlite/connection.h"

namespace lumadrift::sqlite {

struct PoolOptions {
  size_t max_connections = 5;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::milliseconds idle_timeout{600'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
  ConnectionOptions connection;
  // Runs on every connection right after it opens; an exception discards the connection.
  std::function<void(Connection&)> setup;
};

class PooledConnection {
 public:
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) noexcept = delete;
  PooledConnection(const PooledConnection&) = delete;
  ~PooledConnection();

  Connection& operator*() const { return *connection_; }
  Connection* operator->() const { return connection_.get(); }

 private:
  friend class Pool;
  PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection)
      : pool_(std::move(pool)), connection_(std::move(connection)) {}

  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> connection_;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Creates the pool and opens one connection at once (setup hook included), checks that the file
  // reads as a database and keeps the connection idle. A file that cannot be opened or created, or
  // that is not a database, fails here. Errors pass through unchanged.
  static std::shared_ptr<Pool> open(const std::string& path, PoolOptions options = {});

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool();

  // Borrows a connection; throws SqliteError "pool timed out while waiting for an open connection"
  // after the acquire time-out, or "pool closed" once close() ran.
  PooledConnection acquire();
  // A connection only when one can be had at once (an idle one, or a new one under the limit) and
  // nobody is waiting in line; never waits. Errors of opening a new one pass through.
  std::optional<PooledConnection> try_acquire();

  // Convenience for single statements: borrow, run, give back.
  template <typename... Args>
  int64_t execute(std::string_view sql, const Args&... args) {
    auto c = acquire();
    return c->execute(sql, args...);
  }
  void exec(std::string_view sql) {
    auto c = acquire();
    c->exec(sql);
  }
  template <typename T, typename... Args>
  std::optional<T> query_value(std::string_view sql, const Args&... args) {
    auto c = acquire();
    return c->query_value<T>(sql, args...);
  }
  // Runs `body(Connection&)` on a borrowed connection and returns its result.
  template <typename F>
  auto with_connection(F&& body) {
    auto c = acquire();
    return body(*c);
  }

  // Closes the idle connections and refuses further borrowing; borrowed ones close when they return.
  void close();

  const std::string& path() const { return path_; }
  // Empties the page caches of the idle connections (borrowed ones keep theirs). Every pool's runs
  // when the process's thread pools go quiet: a burst of writes leaves each connection's cache full.
  void release_idle_memory();

  // Open connections, borrowed or idle.
  size_t open_count() const;
  size_t idle_count() const;

 private:
  friend class PooledConnection;
  struct Idle {
    std::unique_ptr<Connection> connection;
    std::chrono::steady_clock::time_point since;
  };

  Pool(std::string path, PoolOptions options);
  std::unique_ptr<Connection> open_connection();
  // A new connection already counted in open_ (called without the lock); a failure to open gives
  // the count back.
  PooledConnection lend_counted();
  void release(std::unique_ptr<Connection> connection) noexcept;
  bool expired(const Connection& c, std::chrono::steady_clock::time_point now) const;

  const std::string path_;
  const PoolOptions options_;
  // One waiting acquire; only the first in line is woken when a connection may be had, so a crowd
  // of waiting threads is not woken at every release to find that it is not their turn.
  struct Waiter {
    std::condition_variable turn;
    bool in_line = true;
  };
  void wake_first() const;

  mutable std::mutex mutex_;
  std::vector<Idle> idle_;       // most recently returned last
  std::deque<Waiter*> waiters_;  // in arrival order
  size_t open_ = 0;
  bool closed_ = false;
};

}  // namespace lumadrift::sqlite
