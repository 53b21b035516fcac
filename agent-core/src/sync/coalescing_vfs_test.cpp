#include "agent-core/src/sync/coalescing_vfs.h"

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent-core/src/testing/temp_tree.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::agent::sync {
namespace {

namespace fs = std::filesystem;

// A database whose copy is written out of page order: two tables and their indexes filled turn about,
// with rows of random sizes, bigger than the default page cache so the copy spills while it is built.
void fill(sqlite::Connection& conn, int rows, int page_size) {
  conn.exec(fmt::format("PRAGMA page_size = {}", page_size));
  conn.exec("CREATE TABLE a (id INTEGER PRIMARY KEY, k TEXT, v BLOB)");
  conn.exec("CREATE TABLE b (k TEXT PRIMARY KEY, v TEXT) WITHOUT ROWID");
  conn.exec("CREATE INDEX a_k ON a (k)");
  std::mt19937 rng(11);
  conn.exec("BEGIN");
  for (int i = 0; i < rows; ++i) {
    const std::string key = std::to_string(rng());
    conn.execute("INSERT INTO a (k, v) VALUES (?1, randomblob(?2))", key, static_cast<int64_t>(rng() % 3000));
    conn.execute("INSERT INTO b VALUES (?1, ?2)", key, std::string(rng() % 900, 'x'));
  }
  conn.exec("COMMIT");
  conn.exec("DELETE FROM a WHERE id % 7 = 0");  // free pages, which the copy leaves out
}

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CoalescingVfs, TheCopyIsByteForByteTheCopyTheDefaultVfsWrites) {
  struct Case {
    const char* name;
    int rows;
    int page_size;
  };
  const Case cases[] = {
      {"empty", 0, 4096},
      {"one page run", 20, 4096},
      {"many runs, spilled", 6000, 4096},
      {"small pages", 3000, 512},
      {"pages of a whole piece", 3000, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempTree tree;
    const fs::path db = tree.root / "src.db";
    auto conn = sqlite::Connection::open(db.string());
    fill(*conn, c.rows, c.page_size);
    for (const char* sync : {"OFF", "FULL"}) {
      conn->exec(fmt::format("PRAGMA synchronous = {}", sync));
      const fs::path plain = tree.root / fmt::format("plain-{}.db", sync);
      const fs::path coalesced = tree.root / fmt::format("coalesced-{}.db", sync);
      conn->execute("VACUUM INTO ?1", plain.string());
      conn->execute("VACUUM INTO ?1", coalescing_uri(coalesced));
      ASSERT_TRUE(fs::exists(coalesced));
      EXPECT_EQ(bytes_of(coalesced), bytes_of(plain));
      EXPECT_FALSE(fs::exists(coalesced.string() + "-journal"));
      auto copy = sqlite::Connection::open(coalesced.string());
      EXPECT_EQ(copy->query_value<std::string>("PRAGMA integrity_check").value_or(""), "ok");
    }
  }
}

// A write the file below refuses (here the file-size limit, as a full disk would) fails the copy,
// whether it is refused while the copy is built or in the last run, written as the copy commits.
TEST(CoalescingVfs, AWriteRefusedBelowFailsTheCopy) {
  testing::TempTree tree;
  const fs::path db = tree.root / "src.db";
  auto conn = sqlite::Connection::open(db.string());
  fill(*conn, 3000, 4096);
  conn->exec("PRAGMA synchronous = OFF");
  const fs::path reference = tree.root / "reference.db";
  conn->execute("VACUUM INTO ?1", reference.string());
  const auto size = static_cast<rlim_t>(fs::file_size(reference));

  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  for (const rlim_t limit : {rlim_t{64} << 10, size / 2, size - 4096, size - 1}) {
    SCOPED_TRACE(limit);
    const fs::path out = tree.root / fmt::format("copy-{}.db", limit);
    rlimit capped = saved;
    capped.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
    bool failed = false;
    try {
      conn->execute("VACUUM INTO ?1", coalescing_uri(out));
    } catch (const std::exception&) {
      failed = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_TRUE(failed);
  }
  std::signal(SIGXFSZ, old_handler);
}

}  // namespace
}  // namespace lumadrift::agent::sync
