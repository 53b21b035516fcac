#include "app/src/db/database.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/src/db/conversations.h"
#include "app/src/db/db_log.h"
#include "app/src/db/schema/migrations.h"
#include "app/src/db/schema/schema.h"
#include "app/src/db/system_ids.h"
#include "app/src/db/system_rows.h"
#include "app/src/db/testing/db_log_lines.h"
#include "app/src/db/testing/temp_db_dir.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDbDir;

int64_t count(const Database& db, const std::string& sql) { return db.main().query_value<int64_t>(sql).value_or(-1); }

TEST(LocalDbPath, ReplacesTheFileNameWithStemDotLocalDb) {
  EXPECT_EQ(local_db_path("/a/b/data.db"), fs::path("/a/b/data.local.db"));
  EXPECT_EQ(local_db_path("/a/b/chat.sqlite"), fs::path("/a/b/chat.local.db"));
  EXPECT_EQ(local_db_path("/a/b/archive"), fs::path("/a/b/archive.local.db"));
  EXPECT_EQ(local_db_path("/a/b/my.data.db"), fs::path("/a/b/my.data.local.db"));
  EXPECT_EQ(local_db_path("/a/b/.hidden"), fs::path("/a/b/.hidden.local.db"));
  EXPECT_EQ(local_db_path(std::string("/a/b/\xff\xfe.db")), fs::path("/a/b/data.local.db"));
}

TEST(DatabaseOpen, FirstStartBuildsBothFilesAndTheFixedRows) {
  TempDbDir dir;
  testing::LogLines log;
  int key_setups = 0;
  DatabaseOptions options;
  options.init_encryption_key = [&] { ++key_setups; };
  auto db = Database::open(dir.main_path(), options);

  EXPECT_TRUE(fs::exists(dir.path() / "data.local.db"));
  EXPECT_EQ(key_setups, 1);
  EXPECT_EQ(db.main().query_value<int64_t>("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM model_parameter_presets WHERE is_system = 1"), 3);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM model_parameter_presets WHERE is_default = 1"), 1);
  EXPECT_EQ(db.main().query_value<std::string>("SELECT name FROM model_parameter_presets WHERE is_default = 1"),
            "Balanced");
  EXPECT_EQ(db.main().query_value<std::string>("SELECT id FROM model_parameter_presets WHERE name = 'Balanced'"),
            system_uuid("lumadrift.preset.balanced"));
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM tools WHERE type = 'builtin' AND is_enabled = 1"), 10);
  EXPECT_EQ(db.local().query_value<std::string>("SELECT value FROM local_meta WHERE key = 'prompt_history_seeded'"),
            "1");
  for (auto table : {"local_meta", "prompt_history", "translation_history", "skill_local_state"}) {
    EXPECT_EQ(db.local().query_value<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                                              std::string(table)),
              1)
        << table;
  }

  // The ladder's lines in order, then the tool lines in the table's order; nothing linked.
  const auto lines = log.all();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), fmt::format("Database version: 0, target version: {}", kSchemaVersion));
  std::vector<std::string> completions;
  std::vector<std::string> created;
  for (const auto& l : lines) {
    if (l.rfind("Migration to v", 0) == 0) completions.push_back(l);
    if (l.rfind("✅ [db] Created builtin tool: ", 0) == 0)
      created.push_back(l.substr(std::string("✅ [db] Created builtin tool: ").size()));
  }
  ASSERT_EQ(completions.size(), static_cast<size_t>(kSchemaVersion));
  EXPECT_EQ(completions.front(), "Migration to v1 completed");
  EXPECT_EQ(completions.back(), fmt::format("Migration to v{} completed", kSchemaVersion));
  ASSERT_EQ(created.size(), 10u);
  EXPECT_EQ(created.front(), "Web Fetch");
  EXPECT_EQ(created.back(), "Ask User");
  EXPECT_EQ(log.count("✅ [db] Auto-added"), 0u);
  for (const auto& l : lines) EXPECT_EQ(l.find(" column to "), std::string::npos) << l;  // no column repaired
}

TEST(DatabaseOpen, SecondStartWritesNothing) {
  TempDbDir dir;
  { Database::open(dir.main_path()); }
  testing::LogLines log;
  auto db = Database::open(dir.main_path());
  EXPECT_EQ(log.all(),
            std::vector<std::string>{fmt::format("Database version: {0}, target version: {0}", kSchemaVersion)});
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM model_parameter_presets"), 3);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM tools"), 10);
}

TEST(DatabaseOpen, FailuresLeaveNothingHalfDone) {
  TempDbDir dir;
  // Missing folder: the main pool fails, and no device-local file appears.
  EXPECT_THROW(Database::open((dir.path() / "missing" / "data.db").string()), Error);
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));

  // A folder where the device-local file should be: the main file is created, the opening fails
  // before any schema step.
  fs::create_directories(dir.path() / "data.local.db");
  EXPECT_THROW(Database::open(dir.main_path()), Error);
  auto probe = sqlite::Connection::open(dir.main_path());
  EXPECT_EQ(read_user_version(*probe), 0);
  EXPECT_EQ(probe->query_value<int64_t>("SELECT COUNT(*) FROM sqlite_master"), 0);
}

TEST(DatabaseOpen, LaterSchemaVersionIsKept) {
  TempDbDir dir;
  { Database::open(dir.main_path()); }
  { sqlite::Connection::open(dir.main_path())->exec("PRAGMA user_version = 20"); }
  auto db = Database::open(dir.main_path());
  EXPECT_EQ(db.main().query_value<int64_t>("PRAGMA user_version"), 20);
}

TEST(DatabaseOpen, HandleCopiesShareThePools) {
  TempDbDir dir;
  auto db = Database::open(dir.main_path());
  Database copy = db;
  EXPECT_EQ(copy.main_pool(), db.main_pool());
  EXPECT_EQ(copy.local_pool(), db.local_pool());
  // Foreign keys hold on every pooled connection.
  std::vector<sqlite::PooledConnection> held;
  for (int i = 0; i < 5; ++i) held.push_back(db.main().acquire());
  for (auto& c : held) {
    EXPECT_THROW(c->execute("INSERT INTO models (id, name, provider_id, model_id, created_at, updated_at) "
                            "VALUES ('m', 'm', 'no-such-provider', 'x', 't', 't')"),
                 Error);
  }
}

// Conversations are private to the user: both files are 0600 whatever the process umask, and a file
// an older version left more open is narrowed at the next start.
TEST(DatabaseOpen, DatabaseFilesArePrivateToTheUser) {
  TempDbDir dir;
  const auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  const mode_t old_mask = ::umask(022);
  { Database::open(dir.main_path()); }
  EXPECT_EQ(mode(dir.main_path()), 0600u);
  EXPECT_EQ(mode(dir.path() / "data.local.db"), 0600u);

  ::chmod(dir.main_path().c_str(), 0644);
  auto db = Database::open(dir.main_path());
  ::umask(old_mask);
  EXPECT_EQ(mode(dir.main_path()), 0600u);
}

// The lines of this process's memory map that map `file`.
std::vector<std::string> mappings_of(const fs::path& file) {
  std::ifstream maps("/proc/self/maps");
  std::vector<std::string> found;
  const std::string name = fs::canonical(file).string();
  for (std::string line; std::getline(maps, line);) {
    if (line.ends_with(" " + name)) found.push_back(line);
  }
  return found;
}

// The store's pages are read into SQLite's own cache, never mapped: a mapping's pages count as the
// program's memory, once for every connection that maps them, and the listing's readers touch a
// preview of every conversation, so a large store showed gigabytes. The listing here is read on
// several connections at once (it is large enough to be shared out), each of which would map the file.
TEST(DatabaseOpen, ReadsMapNoneOfTheFile) {
  TempDbDir dir;
  auto db = Database::open(dir.main_path());
  db.main().execute(R"(
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 3000)
    INSERT INTO conversations (id, title, created_at, updated_at)
      SELECT printf('c%05d', i), 'Conversation ' || i, printf('2024-01-01T00:%05d', i), printf('2024-01-01T00:%05d', i)
      FROM n)");
  db.main().execute(
      "INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at) "
      "SELECT 'm' || id, id, 'user', printf('%.2000c', 'x'), created_at, created_at FROM conversations");
  std::string listing;
  db::write_conversation_list_json(db, listing);
  ASSERT_GT(listing.size(), 3000u * 2000u);
  std::vector<sqlite::PooledConnection> held;
  for (int i = 0; i < 5; ++i) {
    held.push_back(db.main().acquire());
    EXPECT_EQ(held.back()->query_value<int64_t>("SELECT count(*) FROM messages"), 3000);
  }
  EXPECT_EQ(held.front()->query_value<int64_t>("PRAGMA mmap_size"), 0);
  EXPECT_EQ(mappings_of(dir.main_path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace lumadrift::app
