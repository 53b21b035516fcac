#include "platform/sqlite/snapshot_read.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/base/testing/eventually.h"
#include "platform/runtime/background_thread.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/error.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/testing/db_folder.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::sqlite {
namespace {

using test_support::eventually;

class SnapshotReadersTest : public testing::DbFolderTest {
 protected:
  // A pool of eight whose connections wait far longer for a lock than the writers of these tests.
  std::shared_ptr<Pool> patient_pool() {
    PoolOptions options;
    options.max_connections = 8;
    options.connection.busy_timeout = std::chrono::seconds(60);
    auto pool = Pool::open(path(), options);
    pool->exec("CREATE TABLE IF NOT EXISTS t (x INTEGER)");
    pool->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) INSERT INTO t SELECT i FROM n");
    return pool;
  }

  // True once a writer waits to commit: from then on no new reader can take the shared lock.
  bool writer_waits_to_commit() const {
    ConnectionOptions at_once;
    at_once.busy_timeout = std::chrono::milliseconds(0);
    auto probe = Connection::open(path(), at_once);
    try {
      (void)probe->query_value<int64_t>("SELECT count(*) FROM t");
      return false;
    } catch (const SqliteError& e) {
      return e.primary_code() == SQLITE_BUSY;
    }
  }
};

// The helpers read what the caller reads, even while a writer waits to commit a row; the writer is
// neither refused nor lost, and helpers sought while it waits are not had rather than waited for.
TEST_F(SnapshotReadersTest, HelpersShareThePartsInTheCallersSnapshotAndNeverHoldUpAWriter) {
  auto pool = patient_pool();
  auto holding = pool->acquire();
  std::optional<Transaction> snapshot(std::in_place, *holding);
  ASSERT_EQ(holding->query_value<int64_t>("SELECT count(*) FROM t"), 100);
  std::optional<SnapshotReaders> readers(std::in_place, *pool, *holding, 3);
  ASSERT_EQ(readers->helpers(), 3u);

  std::atomic<bool> committed{false};
  std::string writer_error;
  std::thread writer([&] {
    ConnectionOptions options;
    options.busy_timeout = std::chrono::seconds(20);  // shorter than a helper would wait
    auto c = Connection::open(path(), options);
    try {
      Transaction tx(*c, Transaction::Mode::Immediate);
      c->execute("INSERT INTO t VALUES (101)");
      tx.commit();
      committed = true;
    } catch (const SqliteError& e) {
      writer_error = e.message();
    }
  });
  ASSERT_TRUE(eventually([&] { return writer_waits_to_commit(); }));

  std::mutex mutex;
  std::vector<int> times_read(12, 0);
  std::set<const Connection*> readers_seen;
  std::set<int64_t> counts;
  readers->read(times_read.size(), [&](Connection& c, size_t part) {
    {
      std::lock_guard lock(mutex);
      ++times_read[part];
      readers_seen.insert(&c);
      counts.insert(*c.query_value<int64_t>("SELECT count(*) FROM t"));
    }
    // The first part waits for a second reader, so the parts are shared out for certain.
    if (part == 0)
      eventually([&] {
        std::lock_guard lock(mutex);
        return readers_seen.size() > 1;
      });
  });
  EXPECT_EQ(times_read, std::vector<int>(12, 1));
  EXPECT_GT(readers_seen.size(), 1u);
  EXPECT_EQ(counts, std::set<int64_t>{100});

  // While the writer waits, further helpers are not had, and their asking does not wait.
  EXPECT_EQ(SnapshotReaders(*pool, *holding, 3).helpers(), 0u);
  EXPECT_FALSE(committed);

  readers.reset();
  snapshot.reset();
  writer.join();
  EXPECT_TRUE(committed) << writer_error;
  EXPECT_EQ(pool->query_value<int64_t>("SELECT count(*) FROM t"), 101);
  // The helpers went back to the pool with their usual patience.
  for (int i = 0; i < 3; ++i) {
    auto c = pool->try_acquire();
    ASSERT_TRUE(c);
    EXPECT_EQ((*c)->busy_timeout(), std::chrono::seconds(60));
  }
}

// Where readers do not share one committed state, or the caller is not reading, no helper joins and
// the caller reads every part itself.
TEST_F(SnapshotReadersTest, TheCallerReadsAloneWhereHelpersCouldSeeAnotherState) {
  const auto read_alone = [](Pool& pool, Connection& holding) {
    SnapshotReaders readers(pool, holding, 3);
    std::vector<const Connection*> by;
    readers.read(4, [&](Connection& c, size_t) { by.push_back(&c); });
    return readers.helpers() == 0 && by == std::vector<const Connection*>(4, &holding);
  };
  {
    auto pool = patient_pool();
    pool->exec("PRAGMA journal_mode = WAL");
    auto holding = pool->acquire();
    Transaction snapshot(*holding);
    (void)holding->query_value<int64_t>("SELECT count(*) FROM t");
    EXPECT_TRUE(read_alone(*pool, *holding)) << "write-ahead log";
  }
  {
    auto pool = patient_pool();
    auto holding = pool->acquire();
    EXPECT_TRUE(read_alone(*pool, *holding)) << "no read transaction";
  }
  {
    PoolOptions options;
    options.max_connections = 4;
    auto pool = Pool::open(":memory:", options);
    auto holding = pool->acquire();
    Transaction snapshot(*holding);
    (void)holding->query_value<int64_t>("SELECT 1 FROM sqlite_schema");
    EXPECT_TRUE(read_alone(*pool, *holding)) << "in memory";
  }
}

// A read in the background spreads its parts over threads of its own below the caller's priority;
// the caller's thread and the pool's workers keep theirs, as a later read in the foreground shows.
TEST_F(SnapshotReadersTest, InTheBackgroundThePartsAreReadBelowTheCallersPriorityAndNoThreadKeepsIt) {
  auto pool = patient_pool();
  auto holding = pool->acquire();
  Transaction snapshot(*holding);
  (void)holding->query_value<int64_t>("SELECT count(*) FROM t");
  SnapshotReaders readers(*pool, *holding, 3);
  ASSERT_EQ(readers.helpers(), 3u);
  const auto priority = [] { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); };
  const int callers = priority();
  const int lowered = std::min(callers + runtime::kBackgroundNiceSteps, 19);

  struct Read {
    pid_t thread;
    int priority;
  };
  const auto read = [&](SnapshotReaders::Threads threads) {
    std::mutex mutex;
    std::vector<std::optional<Read>> parts(12);
    std::set<const Connection*> seen;
    readers.read(parts.size(), threads, [&](Connection& c, size_t part) {
      {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(parts[part]) << "part " << part << " read twice";
        parts[part] = Read{gettid(), priority()};
        seen.insert(&c);
      }
      // The first part waits for a second reader, so the parts are shared out for certain.
      if (part == 0)
        eventually([&] {
          std::lock_guard lock(mutex);
          return seen.size() > 1;
        });
    });
    EXPECT_GT(seen.size(), 1u);
    return parts;
  };

  for (const std::optional<Read>& part : read(SnapshotReaders::Threads::Background)) {
    ASSERT_TRUE(part);
    EXPECT_NE(part->thread, gettid());
    EXPECT_EQ(part->priority, lowered);
  }
  EXPECT_EQ(priority(), callers);
  for (const std::optional<Read>& part : read(SnapshotReaders::Threads::Foreground)) {
    ASSERT_TRUE(part);
    EXPECT_EQ(part->priority, callers);
  }
}

TEST_F(SnapshotReadersTest, AFailingPartIsThrownOnceEveryReaderStopped) {
  for (const auto threads : {SnapshotReaders::Threads::Foreground, SnapshotReaders::Threads::Background}) {
    SCOPED_TRACE(threads == SnapshotReaders::Threads::Background ? "background" : "foreground");
    auto pool = patient_pool();
    auto holding = pool->acquire();
    Transaction snapshot(*holding);
    (void)holding->query_value<int64_t>("SELECT count(*) FROM t");
    SnapshotReaders readers(*pool, *holding, 2);
    std::atomic<int> running{0};
    try {
      readers.read(6, threads, [&](Connection& c, size_t part) {
        ++running;
        if (part == 2) c.exec("SELECT * FROM missing");
        --running;
      });
      FAIL() << "the failure was lost";
    } catch (const SqliteError& e) {
      EXPECT_EQ(e.message(), "no such table: missing");
    }
    EXPECT_EQ(running, 1);  // only the failed part never finished
  }
}

}  // namespace
}  // namespace lumadrift::sqlite
