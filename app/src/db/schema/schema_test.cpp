// The final schema: a golden dump of a new file, and older files brought to the same shape.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/src/db/database.h"
#include "app/src/db/db_log.h"
#include "app/src/db/schema/migrations.h"
#include "app/src/db/schema/schema.h"
#include "app/src/db/schema/schema_dump.h"
#include "app/src/db/testing/temp_db_dir.h"
#include "platform/base/testing/source_root.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDbDir;

fs::path testdata_path(std::string_view name) {
  return test_support::source_root() / "app" / "src" / "db" / "schema" / "testdata" / name;
}

fs::path golden_path() { return testdata_path("schema_v18.golden"); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An old-version script of testdata; a missing file fails the test that needs it.
std::string fixture(std::string_view name) {
  const fs::path path = testdata_path(name);
  EXPECT_TRUE(fs::exists(path)) << path;
  return read_file(path);
}

std::string fresh_dump(SchemaDumpMode mode) {
  TempDbDir dir;
  Database::open(dir.main_path());
  auto c = sqlite::Connection::open(dir.main_path());
  return dump_schema(*c, mode);
}

TEST(Schema, NewFileMatchesTheGoldenDump) {
  const std::string dump = fresh_dump(SchemaDumpMode::Exact);
  if (std::getenv("LUMADRIFT_UPDATE_GOLDEN") != nullptr) {
    fs::create_directories(golden_path().parent_path());
    std::ofstream(golden_path()) << dump;
  }
  ASSERT_TRUE(fs::exists(golden_path())) << golden_path();
  EXPECT_EQ(dump, read_file(golden_path())) << "regenerate with LUMADRIFT_UPDATE_GOLDEN=1 after a deliberate change";
}

TEST(Schema, RunningStepOneAgainChangesNothing) {
  TempDbDir dir;
  Database::open(dir.main_path());
  auto c = sqlite::Connection::open(dir.main_path());
  const std::string before = dump_schema(*c);
  migrate_v0_to_v1(*c);  // its is_starred addition fails and is ignored
  init_schema(*c);
  EXPECT_EQ(dump_schema(*c), before);
}

// A version below zero (a header written by something else, or damaged) is below every step, so
// every step runs; on a file that already has the tables they find their work done.
TEST(Schema, ANegativeVersionRunsEveryStep) {
  TempDbDir dir;
  {
    const Database db = Database::open(dir.main_path());
    db.main().execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c', 't', 'now', 'now')");
    db.main().exec("PRAGMA user_version = -3");
    db.main().close();
    db.local().close();
  }
  const Database db = Database::open(dir.main_path());
  EXPECT_EQ(db.main().query_value<int64_t>("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(db.main().query_value<int64_t>("SELECT COUNT(*) FROM conversations"), 1);
  auto c = sqlite::Connection::open(dir.main_path());
  EXPECT_EQ(dump_schema(*c, SchemaDumpMode::Exact), fresh_dump(SchemaDumpMode::Exact));
}

TEST(Schema, ConstraintsOfTheTables) {
  TempDbDir dir;
  auto db = Database::open(dir.main_path());
  auto c = db.main().acquire();
  c->exec(
      "INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c', 'T', 't', 't');"
      "INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES ('m', 'c', 'user', 'x', 't');"
      "INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, created_at) "
      "VALUES ('a1', 'm', 'file', 'f', 't');"
      "INSERT INTO fetch_results (id, url, storage_path, content_type, created_at, updated_at) "
      "VALUES ('fr', 'u', 'p', 'text', 't', 't');"
      "INSERT INTO message_contexts (id, message_id, context_type, context_id, created_at) "
      "VALUES ('x1', 'm', 'fetch_result', 'fr', 't');");
  const char* refused[] = {
      "INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, created_at) "
      "VALUES ('a2', 'm', 'file', 'f', 't')",
      "INSERT INTO message_contexts (id, message_id, context_type, context_id, created_at) "
      "VALUES ('x2', 'm', 'fetch_result', 'fr', 't')",
      "INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, created_at) "
      "VALUES ('a3', 'm', 'image', 'g', 't')",
      "INSERT INTO thinking_steps (id, message_id, content, created_at) VALUES ('s', 'missing', 'x', 't')",
      "INSERT INTO search_decisions (id, message_id, reasoning, search_needed, search_result_id, created_at) "
      "VALUES ('d', 'm', 'r', 0, 'missing', 't')",
      "INSERT INTO model_parameter_presets (id, name, created_at, updated_at) VALUES ('p', 'Balanced', 't', 't')",
      "INSERT INTO assistants (id, name, system_prompt, model_id, created_at, updated_at) "
      "VALUES ('a', 'A', 's', 'no-model', 't', 't')",
  };
  for (const char* sql : refused) EXPECT_THROW(c->exec(sql), Error) << sql;
  // Deleting a message outright removes its links; the tree columns have no foreign key.
  c->exec(
      "INSERT INTO messages (id, conversation_id, parent_id, sender_type, content, created_at) "
      "VALUES ('m2', 'c', 'nowhere', 'user', 'y', 't')");
  c->exec("DELETE FROM messages WHERE id = 'm'");
  EXPECT_EQ(c->query_value<int64_t>("SELECT COUNT(*) FROM message_attachments"), 0);
}

// ---------------------------------------------------------------------------------------------
// Files written by earlier versions of the program, built statement by statement as those versions
// left them (testdata/*.sql).

// The lines of `actual` not in `expected` ("+") and the other way round ("-"), with the last table
// or index heading before each, so a mismatch reads as a short list.
std::string line_diff(const std::string& expected, const std::string& actual) {
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::string heading;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("  ", 0) != 0) heading = line;
      out.push_back(line.rfind("  ", 0) == 0 ? heading + " |" + line : line);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto e = lines(expected);
  const auto a = lines(actual);
  std::vector<std::string> missing, extra;
  std::set_difference(e.begin(), e.end(), a.begin(), a.end(), std::back_inserter(missing));
  std::set_difference(a.begin(), a.end(), e.begin(), e.end(), std::back_inserter(extra));
  std::string out;
  for (const auto& l : missing) out += "- " + l + "\n";
  for (const auto& l : extra) out += "+ " + l + "\n";
  return out;
}

std::string migrated_shape(const TempDbDir& dir) {
  Database::open(dir.main_path());
  auto c = sqlite::Connection::open(dir.main_path());
  return dump_schema(*c, SchemaDumpMode::Shape);
}

void build_file(const TempDbDir& dir, std::initializer_list<std::string> scripts) {
  auto c = sqlite::Connection::open(dir.main_path());
  for (const std::string& s : scripts) c->exec(s);
}

TEST(OldFiles, EveryOldVersionReachesTheCurrentShape) {
  const std::string expected = fresh_dump(SchemaDumpMode::Shape);
  {
    TempDbDir v1;
    build_file(v1, {fixture("schema_v1.sql"), fixture("old_rows.sql")});
    EXPECT_EQ(line_diff(expected, migrated_shape(v1)), "") << "from version 1";
  }
  {
    TempDbDir v9;
    build_file(v9, {fixture("schema_v1.sql"), fixture("schema_v2_to_v9.sql"), fixture("old_rows.sql")});
    EXPECT_EQ(line_diff(expected, migrated_shape(v9)), "") << "from version 9";
  }
  {
    TempDbDir v10;
    build_file(v10, {fixture("schema_v1.sql"), fixture("schema_v2_to_v9.sql"), fixture("schema_v10.sql"),
                     fixture("old_rows.sql")});
    EXPECT_EQ(line_diff(expected, migrated_shape(v10)), "") << "from version 10";
  }
}

TEST(OldFiles, VersionOneUpgradeKeepsAndRepairsItsRows) {
  TempDbDir dir;
  build_file(dir, {fixture("schema_v1.sql"), fixture("old_rows.sql")});
  auto db = Database::open(dir.main_path());
  auto c = db.main().acquire();
  // The legacy conversation became one chain: a <- b <- c (same time: smaller id first).
  EXPECT_EQ(c->query_value<std::string>("SELECT parent_id FROM messages WHERE id = 'b'"), "a");
  EXPECT_EQ(c->query_value<std::string>("SELECT parent_id FROM messages WHERE id = 'c'"), "b");
  EXPECT_EQ(c->query_value<int64_t>("SELECT parent_id IS NULL FROM messages WHERE id = 'a'"), 1);
  EXPECT_EQ(c->query_value<std::string>("SELECT active_message_id FROM conversations WHERE id = 'c1'"), "c");
  // Step 11 stamped the messages with their creation time before the chain was linked.
  EXPECT_EQ(c->query_value<std::string>("SELECT updated_at FROM messages WHERE id = 'a'"), "2024-01-01T10:00:00Z");
  // Legacy history moved out of the main file; never-shipped tables are gone.
  EXPECT_EQ(c->query_value<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('prompt_history', "
                                    "'message_prompts', 'message_tools', 'knowledge_bases', 'user_relationships')"),
            0);
  EXPECT_EQ(db.local().query_value<int64_t>("SELECT COUNT(*) FROM prompt_history"), 2);
  EXPECT_EQ(c->query_value<int64_t>("SELECT is_starred FROM prompts UNION ALL SELECT 0 LIMIT 1"), 0);
}

TEST(OldFiles, VersionTenStepElevenStampsAndDeduplicates) {
  TempDbDir dir;
  build_file(dir, {fixture("schema_v1.sql"), fixture("schema_v2_to_v9.sql"), fixture("schema_v10.sql"),
                   fixture("old_rows.sql")});
  build_file(dir, {R"(
    INSERT INTO tool_calls (id, message_id, tool_name, created_at, completed_at) VALUES
      ('t1', 'a', 'read', '2024-01-01T10:00:00Z', '2024-01-01T10:00:09Z'),
      ('t2', 'a', 'read', '2024-01-01T10:01:00Z', NULL);
    INSERT INTO thinking_steps (id, message_id, content, created_at) VALUES ('th', 'a', 'hmm', '2024');
    INSERT INTO files (id, file_name, file_size, mime_type, storage_path, created_at) VALUES
      ('f', 'x', 1, 'text/plain', 'files/x', '2024');
    INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, created_at) VALUES
      ('l2', 'a', 'file', 'f', '2024-02'), ('l1', 'a', 'file', 'f', '2024-01'), ('l3', 'b', 'file', 'f', '2024-03');
    CREATE TABLE message_knowledge_bases (id TEXT);
  )"});
  auto db = Database::open(dir.main_path());
  auto c = db.main().acquire();
  EXPECT_EQ(c->query_value<int64_t>("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(c->query_value<std::string>("SELECT updated_at FROM tool_calls WHERE id = 't1'"), "2024-01-01T10:00:09Z");
  EXPECT_EQ(c->query_value<std::string>("SELECT updated_at FROM tool_calls WHERE id = 't2'"), "2024-01-01T10:01:00Z");
  EXPECT_EQ(c->query_value<std::string>("SELECT updated_at FROM thinking_steps WHERE id = 'th'"), "");
  EXPECT_EQ(c->query_value<int64_t>("SELECT COUNT(*) FROM messages WHERE deleted_at IS NOT NULL"), 0);
  // The duplicate link of message a went; the oldest stayed.
  EXPECT_EQ(c->query_value<std::string>(
                "SELECT group_concat(id) FROM (SELECT id FROM message_attachments ORDER BY id)"),
            "l1,l3");
  EXPECT_EQ(c->query_value<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name = 'message_knowledge_bases'"), 0);
  EXPECT_EQ(c->query_value<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_message_attachments_uniq'"),
            1);
}

TEST(OldFiles, AStepCutShortIsRepeatedCleanly) {
  TempDbDir dir;
  build_file(dir, {fixture("schema_v1.sql"), fixture("schema_v2_to_v9.sql"), fixture("schema_v10.sql")});
  // Version 11 fails midway, after its column additions: a view holds the name of a table it
  // creates, so indexing that table fails.
  build_file(dir, {"CREATE VIEW compactions AS SELECT 1 AS id"});
  EXPECT_THROW(Database::open(dir.main_path()), Error);
  {
    auto c = sqlite::Connection::open(dir.main_path());
    EXPECT_EQ(read_user_version(*c), 10);
    // Nothing of the failed step stayed: its first column additions were rolled back.
    EXPECT_EQ(c->query_value<int64_t>("SELECT COUNT(*) FROM pragma_table_info('tool_calls') WHERE name = 'updated_at'"),
              0);
    c->exec("DROP VIEW compactions");
  }
  auto db = Database::open(dir.main_path());
  EXPECT_EQ(db.main().query_value<int64_t>("PRAGMA user_version"), kSchemaVersion);
}

}  // namespace
}  // namespace lumadrift::app
