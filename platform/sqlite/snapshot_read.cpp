/*
 * Shares one large read between the caller's connection and pooled helpers that each hold a shared
 * lock on the same file. The constructor gathers helpers until it has enough, the pool has none to
 * lend or a lock is refused. read() then hands out part numbers from one counter under a mutex, so
 * a faster connection takes more parts. The caller must have begun its transaction before
 * construction, otherwise no helper joins and it reads alone.
 */
#include "platform/sqlite/snapshot_read.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/runtime/background_thread.h"
#include "platform/runtime/worker_group.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/error.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::sqlite {

namespace {

bool shares_locks(Connection& c) {
  const char* file = sqlite3_db_filename(c.raw(), "main");
  if (file == nullptr || *file == '\0') return false;
  return c.query_value<std::string>("PRAGMA journal_mode").value_or("") != "wal";
}

// Begins a read transaction on `c` holding the shared lock, or nothing: the lock is tried once, and
// the connection's usual patience comes back whatever happens.
bool take_shared_lock(Connection& c, std::optional<Transaction>& read) {
  const auto usual = c.busy_timeout();
  c.set_busy_timeout(std::chrono::milliseconds(0));
  struct Restore {
    Connection& c;
    std::chrono::milliseconds usual;
    ~Restore() { c.set_busy_timeout(usual); }
  } restore{c, usual};
  try {
    // Reading the schema takes the shared lock if beginning the transaction has not, so a refusal
    // surfaces here as an SqliteError.
    read.emplace(c);
    (void)c.query_value<int64_t>("SELECT 1 FROM sqlite_schema LIMIT 1");
    return true;
  } catch (const SqliteError&) {
    read.reset();
    return false;
  }
}

std::optional<PooledConnection> borrow_at_once(Pool& pool) {
  try {
    return pool.try_acquire();
  } catch (...) {
    return std::nullopt;  // a connection that cannot be opened leaves its share to the caller
  }
}

}  // namespace

struct SnapshotReaders::Helper {
  explicit Helper(PooledConnection c) : connection(std::move(c)) {}
  // In this order, so that the transaction ends before the connection goes back.
  PooledConnection connection;
  std::optional<Transaction> snapshot;
};

SnapshotReaders::SnapshotReaders(Pool& pool, Connection& holding, size_t most) : holding_(holding) {
  if (most == 0 || holding.in_autocommit() || !shares_locks(holding)) return;
  while (helpers_.size() < most) {
    std::optional<PooledConnection> c = borrow_at_once(pool);
    if (!c) break;
    auto helper = std::make_unique<Helper>(std::move(*c));
    // On a refusal the local helper is destroyed, which returns its connection to the pool; the
    // helpers gathered so far stay.
    if (!take_shared_lock(*helper->connection, helper->snapshot)) break;
    helpers_.push_back(std::move(helper));
  }
}

SnapshotReaders::~SnapshotReaders() = default;

void SnapshotReaders::read(size_t parts, Threads threads, const std::function<void(Connection&, size_t part)>& read) {
  std::mutex mutex;
  size_t next = 0;
  std::exception_ptr failure;
  const auto take = [&]() -> std::optional<size_t> {
    std::lock_guard lock(mutex);
    // After a failure no further part is handed out, but parts already being read run to their
    // end.
    if (failure || next >= parts) return std::nullopt;
    return next++;
  };
  const auto read_parts = [&](Connection& c) {
    while (const auto part = take()) {
      try {
        read(c, *part);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  // The caller reads as well, so 3 helpers and 2 parts need 1 worker; 0 parts must not wrap below
  // zero.
  const size_t workers = std::min(helpers_.size(), parts > 0 ? parts - 1 : 0);
  if (threads == Threads::Background && parts > 0) {
    std::vector<std::thread> started;
    // Room is set aside first so that growing the vector cannot throw while threads run, as
    // destroying a joinable thread terminates the process.
    started.reserve(workers + 1);
    for (size_t i = 0; i <= workers; ++i) {
      Connection& c = i == 0 ? holding_ : *helpers_[i - 1]->connection;
      try {
        started.emplace_back([&read_parts, &c] {
          runtime::become_background_thread("ld-bulk-read");
          read_parts(c);
        });
      } catch (const std::system_error&) {
        break;  // the threads started take the shares of those that could not start
      }
    }
    if (started.empty()) read_parts(holding_);
    for (std::thread& t : started) t.join();
  } else {
    std::atomic<size_t> next_helper{0};
    // Each worker claims a different helper, which keeps every connection on one thread.
    runtime::WorkerGroup group(workers, [&] { read_parts(*helpers_[next_helper++]->connection); });
    read_parts(holding_);
    group.join();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace lumadrift::sqlite
