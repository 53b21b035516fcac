#include "platform/sqlite/pool.h"

#include <algorithm>
#include <set>

#include <sqlite3.h>

#include "platform/runtime/allocator.h"

namespace lumadrift::sqlite {

using Clock = std::chrono::steady_clock;

namespace {

// Every live pool, so that a quiet process empties all their idle connections' caches.
struct LivePools {
  std::mutex mutex;
  std::set<Pool*> pools;
};
// Leaked: the idle trimmer may run during exit.
LivePools& live_pools() {
  static auto* const live = [] {
    auto* l = new LivePools;
    runtime::add_quiet_release([] {
      auto& all = live_pools();
      std::lock_guard lock(all.mutex);
      for (Pool* pool : all.pools) pool->release_idle_memory();
    });
    return l;
  }();
  return *live;
}

}  // namespace

PooledConnection::~PooledConnection() {
  if (pool_ && connection_) pool_->release(std::move(connection_));
}

std::shared_ptr<Pool> Pool::open(const std::string& path, PoolOptions options) {
  std::shared_ptr<Pool> pool(new Pool(path, std::move(options)));
  auto first = pool->acquire();
  // Reading the schema table makes a file that is not a database fail now, not at first use.
  first->query_value<int64_t>("SELECT COUNT(*) FROM sqlite_master");
  return pool;
}

Pool::Pool(std::string path, PoolOptions options) : path_(std::move(path)), options_(std::move(options)) {
  auto& live = live_pools();
  std::lock_guard lock(live.mutex);
  live.pools.insert(this);
}

Pool::~Pool() {
  // Waits for a release that is walking the pools to finish with this one.
  auto& live = live_pools();
  std::lock_guard lock(live.mutex);
  live.pools.erase(this);
}

void Pool::release_idle_memory() {
  // An idle connection is nobody's while the pool's lock is held.
  std::lock_guard lock(mutex_);
  for (Idle& idle : idle_) {
    sqlite3* db = idle.connection->raw();
    sqlite3_db_release_memory(db);
    // A mapped file's pages stay in the process's map once read. Closing the mapping and setting
    // the same limit again leaves it to be made anew, empty, at the next read.
    sqlite3_int64 limit = -1;  // asks for the current limit
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_MMAP_SIZE, &limit) == SQLITE_OK && limit > 0) {
      sqlite3_int64 none = 0;
      sqlite3_file_control(db, "main", SQLITE_FCNTL_MMAP_SIZE, &none);
      sqlite3_file_control(db, "main", SQLITE_FCNTL_MMAP_SIZE, &limit);
    }
  }
}

std::unique_ptr<Connection> Pool::open_connection() {
  auto connection = Connection::open(path_, options_.connection);
  if (options_.setup) options_.setup(*connection);
  return connection;
}

PooledConnection Pool::lend_counted() {
  try {
    return PooledConnection(shared_from_this(), open_connection());
  } catch (...) {
    std::lock_guard relock(mutex_);
    --open_;
    wake_first();
    throw;
  }
}

bool Pool::expired(const Connection& c, Clock::time_point now) const {
  return now - c.opened_at() >= options_.max_lifetime;
}

void Pool::wake_first() const {
  if (!waiters_.empty()) waiters_.front()->turn.notify_one();
}

PooledConnection Pool::acquire() {
  std::unique_lock lock(mutex_);
  Waiter me;
  Waiter* const ticket = &me;
  waiters_.push_back(ticket);
  const auto deadline = Clock::now() + options_.acquire_timeout;
  // Whatever ends the wait (an exception too), the waiter on this stack leaves the line.
  struct LeaveLine {
    Pool& pool;
    std::unique_lock<std::mutex>& lock;
    Waiter& me;
    void operator()() {
      if (!me.in_line) return;
      if (!lock.owns_lock()) lock.lock();
      pool.waiters_.erase(std::find(pool.waiters_.begin(), pool.waiters_.end(), &me));
      me.in_line = false;
      pool.wake_first();
    }
    ~LeaveLine() { (*this)(); }
  } leave_queue{*this, lock, me};

  for (;;) {
    if (closed_) {
      leave_queue();
      throw SqliteError("pool closed", 0);
    }
    if (waiters_.front() == ticket) {
      const auto now = Clock::now();
      // Drop idle connections that stood too long or lived too long.
      std::vector<std::unique_ptr<Connection>> stale;
      for (auto it = idle_.begin(); it != idle_.end();) {
        if (now - it->since >= options_.idle_timeout || expired(*it->connection, now)) {
          stale.push_back(std::move(it->connection));
          it = idle_.erase(it);
          --open_;
        } else {
          ++it;
        }
      }
      if (!idle_.empty()) {
        auto connection = std::move(idle_.back().connection);
        idle_.pop_back();
        waiters_.pop_front();
        me.in_line = false;
        wake_first();
        lock.unlock();
        stale.clear();
        return PooledConnection(shared_from_this(), std::move(connection));
      }
      if (open_ < options_.max_connections) {
        ++open_;
        waiters_.pop_front();
        me.in_line = false;
        wake_first();
        lock.unlock();
        stale.clear();
        return lend_counted();
      }
      if (!stale.empty()) {
        lock.unlock();
        stale.clear();
        lock.lock();
        continue;
      }
    }
    if (me.turn.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
      // One last look: a connection may have come back just as the time ran out.
      const bool mine = waiters_.front() == ticket;
      if (!(mine && (!idle_.empty() || open_ < options_.max_connections))) {
        leave_queue();
        throw SqliteError("pool timed out while waiting for an open connection", 0);
      }
    }
  }
}

std::optional<PooledConnection> Pool::try_acquire() {
  std::unique_lock lock(mutex_);
  if (closed_ || !waiters_.empty()) return std::nullopt;
  const auto now = Clock::now();
  while (!idle_.empty()) {
    auto connection = std::move(idle_.back().connection);
    const bool stale = now - idle_.back().since >= options_.idle_timeout || expired(*connection, now);
    idle_.pop_back();
    if (!stale) return PooledConnection(shared_from_this(), std::move(connection));
    --open_;
    lock.unlock();
    connection.reset();
    lock.lock();
    if (closed_ || !waiters_.empty()) return std::nullopt;
  }
  if (open_ >= options_.max_connections) return std::nullopt;
  ++open_;
  lock.unlock();
  return lend_counted();
}

void Pool::release(std::unique_ptr<Connection> connection) noexcept {
  // A connection that comes back inside a transaction (a caller forgot to finish it) is rolled back;
  // if that fails it is not reused.
  bool usable = true;
  if (!connection->in_autocommit()) {
    try {
      connection->exec("ROLLBACK");
    } catch (...) {
      usable = false;
    }
    usable = usable && connection->in_autocommit();
  }
  std::unique_lock lock(mutex_);
  const auto now = Clock::now();
  if (closed_ || !usable || expired(*connection, now)) {
    --open_;
    wake_first();
    lock.unlock();
    connection.reset();
    return;
  }
  idle_.push_back(Idle{std::move(connection), now});
  wake_first();
}

void Pool::close() {
  std::vector<Idle> idle;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    idle.swap(idle_);
    open_ -= idle.size();
    for (Waiter* w : waiters_) w->turn.notify_one();
  }
}

size_t Pool::open_count() const {
  std::lock_guard lock(mutex_);
  return open_;
}

size_t Pool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace lumadrift::sqlite
