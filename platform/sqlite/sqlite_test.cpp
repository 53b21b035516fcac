#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/runtime/allocator.h"
#include "platform/sqlite/busy_wait.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/testing/db_folder.h"
#include "platform/sqlite/text_list.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::sqlite {
namespace {

namespace fs = std::filesystem;

class SqliteTest : public testing::DbFolderTest {
 protected:
  static PoolOptions fk_options() {
    PoolOptions options;
    options.setup = [](Connection& c) { c.exec("PRAGMA foreign_keys = ON"); };
    return options;
  }
};

TEST_F(SqliteTest, BindsByIndexAndNameAndReadsTypedColumns) {
  auto c = Connection::open(path());
  c->exec("CREATE TABLE t (i INTEGER, f REAL, s TEXT, b BLOB, n TEXT)");
  const std::vector<uint8_t> bytes{0, 1, 2, 255};
  auto ins = c->prepare("INSERT INTO t VALUES (?1, ?2, :s, ?4, ?5)");
  ins.bind(1, int64_t{1} << 40).bind(2, 2.5).bind(":s", std::string("héllo")).bind(4, Blob{bytes});
  ins.bind(5, std::optional<std::string>{});
  EXPECT_EQ(ins.execute(), 1);

  auto q = c->query("SELECT i, f, s, b, n FROM t");
  ASSERT_TRUE(q.step());
  EXPECT_EQ(q.get<int64_t>(0), int64_t{1} << 40);
  EXPECT_EQ(q.get<double>("f"), 2.5);
  EXPECT_EQ(q.get<std::string>("s"), "héllo");
  EXPECT_EQ(q.get<std::vector<uint8_t>>(3), bytes);
  EXPECT_EQ(q.get<std::optional<std::string>>("n"), std::nullopt);
  EXPECT_EQ(q.get<std::optional<int64_t>>(0), int64_t{1} << 40);
  EXPECT_THROW(q.get<std::string>("n"), SqliteError);  // NULL in a required read
  EXPECT_THROW(q.get<std::string>("nope"), SqliteError);
  EXPECT_FALSE(q.step());
}

TEST_F(SqliteTest, ErrorsCarrySqlitesMessageAndExtendedCode) {
  auto c = Connection::open(path());
  c->exec("CREATE TABLE t (id TEXT PRIMARY KEY)");
  c->execute("INSERT INTO t VALUES (?)", "a");
  try {
    c->execute("INSERT INTO t VALUES (?)", "a");
    FAIL() << "duplicate key accepted";
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.extended_code(), SQLITE_CONSTRAINT_PRIMARYKEY);
    EXPECT_EQ(e.message(), "UNIQUE constraint failed: t.id");
    EXPECT_EQ(e.statement(), "INSERT INTO t VALUES (?)");
  }
  // The failed cached statement is usable again.
  EXPECT_EQ(c->execute("INSERT INTO t VALUES (?)", "b"), 1);
  EXPECT_THROW(c->exec("SELEC nonsense"), SqliteError);
}

TEST_F(SqliteTest, StatementCacheReusesByTextAndStaysBounded) {
  ConnectionOptions options;
  options.statement_cache_capacity = 3;
  auto c = Connection::open(path(), options);
  c->exec("CREATE TABLE t (x INTEGER)");
  for (int i = 0; i < 10; ++i) c->execute(fmt::format("INSERT INTO t VALUES ({})", i % 5));
  EXPECT_EQ(c->cached_statement_count(), 3u);

  // A statement still stepping is not handed out twice: the nested use gets its own.
  auto outer = c->query("SELECT x FROM t ORDER BY x");
  ASSERT_TRUE(outer.step());
  auto inner = c->query("SELECT x FROM t ORDER BY x");
  ASSERT_TRUE(inner.step());
  ASSERT_TRUE(outer.step());
  EXPECT_EQ(outer.get<int64_t>(0), 0);
}

TEST_F(SqliteTest, ColumnsByNameFollowTheStatementsColumnsInAnyOrder) {
  auto c = Connection::open(path());
  c->exec("CREATE TABLE a (id TEXT, x INTEGER); CREATE TABLE b (id TEXT, y INTEGER)");
  c->exec("INSERT INTO a VALUES ('a1', 1); INSERT INTO b VALUES ('b1', 2)");
  {
    // A name two columns share means the first of them, whatever was looked up before.
    auto q = c->query("SELECT b.y, a.id, a.x, b.id FROM a, b");
    ASSERT_TRUE(q.step());
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(q.get<int64_t>("x"), 1);
      EXPECT_EQ(q.get<std::string>("id"), "a1");
      EXPECT_EQ(q.get<int64_t>("y"), 2);
      EXPECT_EQ(q.get<std::string>("id"), "a1");
      EXPECT_EQ(q.column_index("x"), 2);
    }
    EXPECT_THROW(q.column_index("z"), SqliteError);
  }
  // A statement that SQLite re-prepares for a changed schema is read by its new columns.
  auto q = c->prepare("SELECT * FROM a");
  ASSERT_TRUE(q.step());
  EXPECT_EQ(q.get<int64_t>("x"), 1);
  EXPECT_THROW(q.column_index("z"), SqliteError);
  q.reset();
  c->exec("ALTER TABLE a ADD COLUMN z TEXT DEFAULT 'zed'");
  ASSERT_TRUE(q.step());
  EXPECT_EQ(q.get<std::string>("z"), "zed");
  EXPECT_EQ(q.get<std::string>("id"), "a1");
}

TEST_F(SqliteTest, ATextListMatchesExactlyItsTextsWhateverTheyHold) {
  auto c = Connection::open(path());
  c->exec("CREATE TABLE t (s TEXT)");
  // The texts of every kind a list may hold, then one that no list below asks for.
  const std::vector<std::string> stored = {
      "plain",      "with \"quotes\"", "back\\slash", "line\nbreak\ttab", "\x01\x1f control", "naïve 漢字 🙂", "",
      "trailing\\", "[\"a\",\"b\"]",   "decoy",
  };
  for (const auto& s : stored) c->execute("INSERT INTO t VALUES (?)", s);
  const std::string_view select = "SELECT s FROM t WHERE s IN (SELECT value FROM json_each(?1)) ORDER BY s";
  const auto matched = [&](const std::vector<std::string>& list) {
    std::vector<std::string> out;
    auto q = c->query(select, text_list(list));
    while (q.step()) out.push_back(q.get<std::string>(0));
    return out;
  };
  std::vector<std::string> wanted(stored.begin(), stored.end() - 1);  // all but the decoy
  std::vector<std::string> sorted = wanted;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(matched(wanted), sorted);
  EXPECT_EQ(matched({}), std::vector<std::string>{});
  EXPECT_EQ(matched({"decoy", "absent", "decoy"}), std::vector<std::string>{"decoy"});
  // More texts than SQLite allows parameters in one statement by default (32,766; builds may differ).
  std::vector<std::string> many(40000, "absent");
  many.push_back("plain");
  EXPECT_EQ(matched(many), std::vector<std::string>{"plain"});
  // SQLite's JSON strings end at a NUL byte, so such a text cannot be listed.
  EXPECT_THROW(text_list(std::vector<std::string>{"plain", std::string("a\0b", 3)}), SqliteError);
}

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
  auto c = Connection::open(path());
  c->exec("CREATE TABLE t (x INTEGER)");
  {
    Transaction tx(*c);
    c->execute("INSERT INTO t VALUES (1)");
  }
  EXPECT_EQ(c->query_value<int64_t>("SELECT COUNT(*) FROM t"), 0);
  {
    Transaction tx(*c, Transaction::Mode::Immediate);
    c->execute("INSERT INTO t VALUES (1)");
    tx.commit();
  }
  EXPECT_EQ(c->query_value<int64_t>("SELECT COUNT(*) FROM t"), 1);
  try {
    Transaction tx(*c);
    c->execute("INSERT INTO t VALUES (2)");
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(c->in_autocommit());
  EXPECT_EQ(c->query_value<int64_t>("SELECT COUNT(*) FROM t"), 1);
}

TEST_F(SqliteTest, Fts5AndJson1AreAvailable) {
  auto c = Connection::open(path());
  c->exec("CREATE VIRTUAL TABLE f USING fts5(content, id UNINDEXED, tokenize='unicode61')");
  c->execute("INSERT INTO f (content, id) VALUES (?, ?)", "the quick brown fox", "m1");
  c->execute("INSERT INTO f (content, id) VALUES (?, ?)", "lazy dog", "m2");
  EXPECT_EQ(c->query_value<std::string>("SELECT id FROM f WHERE f MATCH ?", "brown"), "m1");
  EXPECT_EQ(c->query_value<int64_t>("SELECT COUNT(*) FROM f WHERE f MATCH ?", "m1"), 0);  // unindexed
  EXPECT_EQ(c->query_value<std::string>("SELECT json_extract(?, '$.a[1]')", R"({"a":[1,"two"]})"), "two");
}

TEST_F(SqliteTest, PoolOpensCreatesAndRefusesBadFiles) {
  auto pool = Pool::open(path("new.db"), fk_options());
  EXPECT_TRUE(fs::exists(path("new.db")));
  EXPECT_EQ(pool->open_count(), 1u);
  EXPECT_EQ(pool->idle_count(), 1u);

  // Missing folder: fails, creates nothing.
  EXPECT_THROW(Pool::open((dir_ / "missing" / "x.db").string()), SqliteError);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));

  // A file that is not a database fails at open and is left as it was.
  {
    std::FILE* f = std::fopen(path("junk.db").c_str(), "wb");
    std::fputs("this is not a database, just some text that is long enough to look like a header...", f);
    std::fclose(f);
  }
  const auto size = fs::file_size(path("junk.db"));
  try {
    Pool::open(path("junk.db"));
    FAIL() << "junk opened";
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.primary_code(), SQLITE_NOTADB);
  }
  EXPECT_EQ(fs::file_size(path("junk.db")), size);
}

TEST_F(SqliteTest, PoolRunsSetupOnEveryConnection) {
  auto pool = Pool::open(path(), fk_options());
  pool->exec("CREATE TABLE p (id TEXT PRIMARY KEY); CREATE TABLE c (id TEXT, p TEXT REFERENCES p(id))");
  // Hold several connections at once so that fresh ones are opened; each enforces foreign keys.
  std::vector<PooledConnection> held;
  for (int i = 0; i < 5; ++i) held.push_back(pool->acquire());
  for (auto& c : held) {
    EXPECT_THROW(c->execute("INSERT INTO c VALUES ('x', 'missing')"), SqliteError);
  }
  EXPECT_EQ(pool->open_count(), 5u);
}

TEST_F(SqliteTest, PoolWaitsForAFreeConnectionThenTimesOut) {
  PoolOptions options;
  options.max_connections = 2;
  options.acquire_timeout = std::chrono::milliseconds(200);
  auto pool = Pool::open(path(), options);
  auto a = pool->acquire();
  std::optional<PooledConnection> b = pool->acquire();
  try {
    pool->acquire();
    FAIL() << "third connection handed out";
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.message(), "pool timed out while waiting for an open connection");
  }

  // A waiter gets the connection that comes back.
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto c = pool->acquire();
    got = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  b.reset();
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_LE(pool->open_count(), 2u);
}

// Only the first waiter in line is woken when a connection comes back: a crowd still gets served in
// full, and closing the pool still reaches every waiter, not only the first.
TEST_F(SqliteTest, PoolServesACrowdOfWaitersAndClosingReachesEachOne) {
  PoolOptions options;
  options.max_connections = 2;
  options.acquire_timeout = std::chrono::minutes(5);  // a safety net: nothing here should wait for it
  auto pool = Pool::open(path(), options);
  std::atomic<int> served{0};
  std::atomic<size_t> most_open{0};
  std::vector<std::thread> crowd;
  for (int t = 0; t < 16; ++t)
    crowd.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        auto c = pool->acquire();
        c->query_value<int64_t>("SELECT 1");
        size_t open = pool->open_count(), seen = most_open.load();
        while (open > seen && !most_open.compare_exchange_weak(seen, open)) {
        }
        ++served;
      }
    });
  for (auto& th : crowd) th.join();
  EXPECT_EQ(served, 1600);
  EXPECT_LE(most_open, 2u);

  std::optional<PooledConnection> a = pool->acquire(), b = pool->acquire();
  std::atomic<int> refused{0};
  std::vector<std::thread> waiters;
  for (int t = 0; t < 5; ++t)
    waiters.emplace_back([&] {
      try {
        pool->acquire();
      } catch (const SqliteError& e) {
        if (e.message() == "pool closed") ++refused;
      }
    });
  // Closing refuses every one of them, whether it waits already or comes after.
  pool->close();
  for (auto& th : waiters) th.join();
  EXPECT_EQ(refused, 5);
}

TEST_F(SqliteTest, PoolLendsAtOnceOnlyWhatItHasOrMayOpen) {
  PoolOptions options;
  options.max_connections = 2;
  auto pool = Pool::open(path(), options);
  auto first = pool->acquire();
  std::optional<PooledConnection> second = pool->try_acquire();  // opened under the limit
  ASSERT_TRUE(second);
  EXPECT_FALSE(pool->try_acquire());  // at the limit: none, at once
  const Connection* lent = &**second;
  second.reset();
  std::optional<PooledConnection> again = pool->try_acquire();  // the idle one
  ASSERT_TRUE(again);
  EXPECT_EQ(&**again, lent);
  again.reset();
  pool->close();
  EXPECT_FALSE(pool->try_acquire());
}

TEST_F(SqliteTest, PoolReplacesOldConnectionsAndRollsBackLeftTransactions) {
  PoolOptions options = fk_options();
  options.max_lifetime = std::chrono::milliseconds(0);
  auto pool = Pool::open(path(), options);
  pool->exec("CREATE TABLE t (x INTEGER)");
  {
    auto c = pool->acquire();
    c->exec("BEGIN");
    c->execute("INSERT INTO t VALUES (1)");
  }  // returned inside a transaction
  EXPECT_EQ(pool->query_value<int64_t>("SELECT COUNT(*) FROM t"), 0);
  // Every connection outlived its lifetime, so none stays idle; new ones still get the setup hook.
  EXPECT_EQ(pool->idle_count(), 0u);
  EXPECT_EQ(pool->query_value<int64_t>("PRAGMA foreign_keys"), 1);
}

// Bytes of page cache a connection holds.
int64_t cache_used(Connection& c) {
  int current = 0, highest = 0;
  sqlite3_db_status(c.raw(), SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0);
  return current;
}

// A burst of writes leaves every connection's cache full; once the process goes quiet the idle
// connections of every pool give theirs up, and a borrowed one keeps its own.
TEST_F(SqliteTest, AQuietProcessEmptiesTheIdleConnectionsPageCaches) {
  auto pool = Pool::open(path());
  pool->exec("CREATE TABLE t (s TEXT)");
  for (int i = 0; i < 200; ++i) pool->execute("INSERT INTO t VALUES (?1)", std::string(4000, 'x'));
  // Two connections with the table's pages cached: one given back, one still borrowed.
  auto borrowed = pool->acquire();
  EXPECT_EQ(borrowed->query_value<int64_t>("SELECT SUM(LENGTH(s)) FROM t"), 800'000);
  int64_t idle_before = 0;
  {
    auto other = pool->acquire();
    EXPECT_EQ(other->query_value<int64_t>("SELECT SUM(LENGTH(s)) FROM t"), 800'000);
    idle_before = cache_used(*other);
  }
  const int64_t borrowed_before = cache_used(*borrowed);
  ASSERT_GT(idle_before, 200'000);

  runtime::release_memory_when_quiet();

  EXPECT_EQ(cache_used(*borrowed), borrowed_before);
  {
    auto idle = pool->acquire();
    EXPECT_LT(cache_used(*idle), idle_before / 10);
    // The store reads as before.
    EXPECT_EQ(idle->query_value<int64_t>("SELECT COUNT(*) FROM t"), 200);
  }
}

// Resident kB of the process's mappings of `file`.
long mapped_kb(const std::filesystem::path& file) {
  std::ifstream smaps("/proc/self/smaps");
  const std::string name = std::filesystem::canonical(file).string();
  long kb = 0;
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) {
      inside = line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0;
    } else if (inside && line.rfind("Rss:", 0) == 0) {
      kb += std::stol(line.substr(4));
    }
  }
  return kb;
}

TEST_F(SqliteTest, AQuietProcessUnmapsTheIdleConnectionsFilePages) {
  PoolOptions options;
  options.setup = [](Connection& c) { c.exec("PRAGMA mmap_size = 268435456"); };
  auto pool = Pool::open(path(), options);
  pool->exec("CREATE TABLE t (s TEXT)");
  for (int i = 0; i < 200; ++i) pool->execute("INSERT INTO t VALUES (?1)", std::string(4000, 'x'));
  // The rows moved from the log into the file, which reads then come from through the mapping.
  pool->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  EXPECT_EQ(pool->acquire()->query_value<int64_t>("SELECT SUM(LENGTH(s)) FROM t"), 800'000);
  const long before = mapped_kb(path());
  ASSERT_GT(before, 400);

  runtime::release_memory_when_quiet();

  EXPECT_LT(mapped_kb(path()), before / 10);
  // It reads as before, through a mapping made anew.
  EXPECT_EQ(pool->acquire()->query_value<int64_t>("SELECT SUM(LENGTH(s)) FROM t"), 800'000);
  EXPECT_GT(mapped_kb(path()), 400);
}

// Another connection's lock is waited for up to the time-out: a write that would need it longer
// fails, a read goes on once the lock is free.
TEST_F(SqliteTest, ALockOfAnotherConnectionIsWaitedForUpToTheTimeOut) {
  const auto connect = [&](std::chrono::milliseconds timeout) {
    ConnectionOptions options;
    options.busy_timeout = timeout;
    return Connection::open(path(), options);
  };
  auto writer = connect(std::chrono::seconds(60));
  writer->exec("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1)");
  {
    auto quick = connect(std::chrono::milliseconds(50));
    Transaction tx(*writer, Transaction::Mode::Immediate);
    writer->execute("INSERT INTO t VALUES (2)");
    try {
      quick->execute("INSERT INTO t VALUES (3)");
      FAIL() << "write went through a held lock";
    } catch (const SqliteError& e) {
      EXPECT_EQ(e.primary_code(), SQLITE_BUSY);
      EXPECT_EQ(e.message(), "database is locked");
    }
    tx.commit();
  }
  auto patient = connect(std::chrono::seconds(60));
  writer->exec("BEGIN EXCLUSIVE; INSERT INTO t VALUES (4)");
  std::optional<int64_t> seen;
  std::thread reader([&] { seen = patient->query_value<int64_t>("SELECT COUNT(*) FROM t"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  writer->exec("COMMIT");
  reader.join();
  EXPECT_EQ(seen, 3);
}

// The pauses of the busy wait are counted per database file, so the holder of the write lock can tell
// whether anyone waited for it: every connection to the file sees the same count, a connection that
// turned its counting off adds nothing, and another file's waits are not this file's.
TEST_F(SqliteTest, BusyWaitPausesAreCountedPerFileByTheConnectionsThatCount) {
  const auto connect = [](const std::string& file, std::chrono::milliseconds timeout) {
    ConnectionOptions options;
    options.busy_timeout = timeout;
    return Connection::open(file, options);
  };
  const std::string other_file = path() + ".other";
  auto holder = connect(path(), std::chrono::seconds(60));
  auto other = connect(other_file, std::chrono::seconds(60));
  holder->exec("CREATE TABLE t (x INTEGER)");
  other->exec("CREATE TABLE t (x INTEGER)");
  auto waiter = connect(path(), std::chrono::milliseconds(20));
  auto quiet = connect(path(), std::chrono::milliseconds(20));
  quiet->set_counts_lock_waits(false);
  auto other_waiter = connect(other_file, std::chrono::milliseconds(20));
  const auto refused = [](Connection& c) {
    try {
      c.execute("INSERT INTO t VALUES (1)");
      return false;
    } catch (const SqliteError& e) {
      return e.primary_code() == SQLITE_BUSY;
    }
  };
  Transaction tx(*holder, Transaction::Mode::Immediate);
  Transaction other_tx(*other, Transaction::Mode::Immediate);
  EXPECT_EQ(holder->lock_waits(), 0u);
  ASSERT_TRUE(refused(*quiet));
  EXPECT_EQ(holder->lock_waits(), 0u);
  ASSERT_TRUE(refused(*waiter));
  const uint64_t counted = holder->lock_waits();
  EXPECT_GT(counted, 0u);
  EXPECT_EQ(waiter->lock_waits(), counted);
  EXPECT_EQ(quiet->lock_waits(), counted);
  EXPECT_EQ(other->lock_waits(), 0u);
  ASSERT_TRUE(refused(*other_waiter));
  EXPECT_EQ(holder->lock_waits(), counted);
  EXPECT_GT(other->lock_waits(), 0u);
  // A connection opened later shares the count of its file.
  EXPECT_EQ(connect(path(), std::chrono::seconds(1))->lock_waits(), counted);
}

TEST(BusyPause, StartsShortGrowsAndEndsExactlyAtTheTimeOut) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  struct Case {
    int attempt;
    microseconds waited;
    milliseconds timeout;
    microseconds pause;
  };
  const Case cases[] = {
      {0, microseconds(0), milliseconds(5000), microseconds(50)},
      {1, microseconds(50), milliseconds(5000), microseconds(100)},
      {3, microseconds(350), milliseconds(5000), microseconds(400)},
      {4, microseconds(750), milliseconds(5000), microseconds(500)},
      {40, microseconds(20'000), milliseconds(5000), microseconds(500)},
      {1000, microseconds(2'000'000), milliseconds(5000), microseconds(10'000)},  // a long wait
      {7, microseconds(4'990), milliseconds(5), microseconds(10)},                // never past the end
      {9, microseconds(5'000), milliseconds(5), microseconds(0)},                 // over
      {0, microseconds(0), milliseconds(0), microseconds(0)},                     // no waiting at all
  };
  for (const auto& c : cases)
    EXPECT_EQ(busy_pause(c.attempt, c.waited, c.timeout), c.pause) << c.attempt << " after " << c.waited.count();

  // The pauses of a whole wait add up to its time-out, in few enough wake-ups.
  microseconds waited(0);
  int wakeups = 0;
  for (microseconds p; (p = busy_pause(wakeups, waited, milliseconds(5000))) > microseconds(0); ++wakeups) waited += p;
  EXPECT_EQ(waited, milliseconds(5000));
  EXPECT_LT(wakeups, 1000);
}

}  // namespace
}  // namespace lumadrift::sqlite
