#include "app/src/startup/store_check.h"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/src/db/database.h"
#include "app/src/db/testing/temp_db_dir.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::app {
namespace {

using namespace std::chrono_literals;

void add_messages(const Database& db, int count) {
  db.main().execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c', 't', 'now', 'now')");
  db.main().execute(fmt::format(R"(
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {})
    INSERT INTO messages (id, conversation_id, sender_type, content, created_at)
      SELECT 'm' || i, 'c', 'user', printf('%.3000c', 'a'), 'now' FROM n)",
                                count));
}

// The check takes no lock: a writer holding the file's exclusive lock neither waits for it nor makes
// it report anything (a check that needed the lock failed with "database is locked", which read as
// damage). A write in progress, its journal beside the file, is waited for and the file found sound.
TEST(StoreCheck, ReadsBesideAWriterAndReportsNoDamage) {
  testing::TempDbDir dir;
  const Database db = Database::open(dir.main_path());
  add_messages(db, 200);
  {
    auto writer = db.main().acquire();
    writer->exec("BEGIN EXCLUSIVE");
    EXPECT_EQ(store_check_result(dir.main_path()), "ok");
    writer->exec("COMMIT");
  }
  auto writer = db.main().acquire();
  writer->exec("BEGIN IMMEDIATE");
  writer->execute("UPDATE messages SET content = 'changed' WHERE id = 'm7'");
  ASSERT_TRUE(std::filesystem::exists(dir.main_path() + "-journal"));
  std::thread commit([&] {
    std::this_thread::sleep_for(200ms);
    writer->exec("COMMIT");
  });
  EXPECT_EQ(store_check_result(dir.main_path()), "ok");
  commit.join();
}

// Damage is still found, and confirmed under the lock.
TEST(StoreCheck, FindsAPageDamagedDeepInATable) {
  testing::TempDbDir dir;
  {
    const Database db = Database::open(dir.main_path());
    add_messages(db, 200);
    db.main().close();
    db.local().close();
  }
  EXPECT_EQ(store_check_result(dir.main_path()), "ok");
  {
    std::fstream file(dir.main_path(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096 * 100 + 8);
    file << std::string(64, '\xff');
  }
  const auto result = store_check_result(dir.main_path());
  ASSERT_TRUE(result.has_value());
  EXPECT_NE(*result, "ok");
}

}  // namespace
}  // namespace lumadrift::app
