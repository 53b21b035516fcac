// Rows the opening writes: system presets, built-in tools, the device-local input history.
#include "app/src/db/system_rows.h"

#include <filesystem>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "app/src/db/database.h"
#include "app/src/db/db_log.h"
#include "app/src/db/system_ids.h"
#include "app/src/db/testing/db_log_lines.h"
#include "app/src/db/testing/temp_db_dir.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::app {
namespace {

using testing::TempDbDir;

// Counts whole lines: the texts below are complete log lines, not prefixes.
class Lines {
 public:
  size_t count(std::string_view line) const {
    const auto all = log_.all();
    return static_cast<size_t>(std::count(all.begin(), all.end(), line));
  }
  std::string all() const {
    std::string out;
    for (const auto& l : log_.all()) out += l + "\n";
    return out;
  }

 private:
  testing::LogLines log_;
};

// A file opened once, then changed by hand before the next opening.
class OpeningRowsTest : public ::testing::Test {
 protected:
  void SetUp() override { Database::open(dir_.main_path()); }
  void edit(const char* sql) { sqlite::Connection::open(dir_.main_path())->exec(sql); }
  Database reopen() { return Database::open(dir_.main_path()); }
  int64_t count(const Database& db, const char* sql) { return db.main().query_value<int64_t>(sql).value_or(-1); }

  TempDbDir dir_;
};

TEST_F(OpeningRowsTest, StaleBuiltinRowsAreRetired) {
  edit(
      "INSERT INTO tools (id, name, type, description, created_at, updated_at) "
      "VALUES ('builtin-browser', 'Browser', 'builtin', 'old', 't', 't')");
  {
    Lines lines;
    auto db = reopen();
    EXPECT_EQ(lines.count("🗑️ [db] Removed stale builtin tool: builtin-browser"), 1u) << lines.all();
    EXPECT_EQ(count(db,
                    "SELECT COUNT(*) FROM tools WHERE id = 'builtin-browser' AND deleted_at IS NOT NULL "
                    "AND type = '' AND description IS NULL AND name = 'Browser'"),
              1);
  }
  // The tombstone blanks the row's type, so later openings no longer meet it.
  Lines again;
  reopen();
  EXPECT_EQ(again.count("🗑️ [db] Removed stale builtin tool: builtin-browser"), 0u);
}

TEST_F(OpeningRowsTest, UserChangesToBuiltinRowsStay) {
  edit(
      "UPDATE tools SET is_enabled = 0, description = 'mine' WHERE id = 'builtin-read';"
      "UPDATE tools SET deleted_at = 't' WHERE id = 'builtin-bash'");
  auto db = reopen();
  EXPECT_EQ(count(db, "SELECT is_enabled FROM tools WHERE id = 'builtin-read' AND description = 'mine'"), 0);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM tools WHERE id = 'builtin-bash' AND deleted_at IS NOT NULL"), 1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM tools"), 10);
}

TEST_F(OpeningRowsTest, NewBuiltinToolIsLinkedToAssistantsUsingBuiltins) {
  edit(R"(
    DELETE FROM tools WHERE id = 'builtin-ask-user';
    INSERT INTO providers (id, name, provider_type, created_at, updated_at) VALUES ('p', 'P', 'openai', 't', 't');
    INSERT INTO models (id, name, provider_id, model_id, created_at, updated_at) VALUES ('m', 'M', 'p', 'x', 't', 't');
    INSERT INTO assistants (id, name, system_prompt, model_id, created_at, updated_at) VALUES
      ('a1', 'A', 's', 'm', 't', 't'), ('a2', 'B', 's', 'm', 't', 't'), ('a3', 'C', 's', 'm', 't', 't');
    INSERT INTO tools (id, name, type, created_at, updated_at) VALUES ('mcp1', 'S', 'mcp', 't', 't');
    INSERT INTO assistant_tools (id, assistant_id, tool_id, created_at) VALUES
      ('l1', 'a1', 'builtin-bash', 't'), ('l2', 'a2', 'builtin-read', 't'), ('l3', 'a3', 'mcp1', 't');
  )");
  Lines lines;
  auto db = reopen();
  EXPECT_EQ(lines.count("✅ [db] Created builtin tool: Ask User"), 1u);
  EXPECT_EQ(lines.count("✅ [db] Auto-added 1 new builtin tool(s) to 2 assistant(s)"), 1u);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM assistant_tools WHERE tool_id = 'builtin-ask-user'"), 2);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM assistant_tools WHERE assistant_id = 'a3'"), 1);
}

TEST_F(OpeningRowsTest, PresetsOnlyWhenNoLivePresetAndNeverTrippedByTombstones) {
  // One live preset of the user's own: no system preset comes back.
  edit(
      "DELETE FROM model_parameter_presets; INSERT INTO model_parameter_presets (id, name, created_at, updated_at) "
      "VALUES ('u', 'Mine', 't', 't')");
  EXPECT_EQ(count(reopen(), "SELECT COUNT(*) FROM model_parameter_presets"), 1);

  // Every preset tombstoned: the system presets' own tombstones are revived in place, and a system
  // name held by another tombstone is skipped with a warning instead of failing the opening.
  edit("DELETE FROM model_parameter_presets");
  TempDbDir other;
  Database::open(other.main_path());
  const std::string balanced = system_uuid("lumadrift.preset.balanced");
  edit(("INSERT INTO model_parameter_presets (id, name, temperature, is_system, created_at, updated_at, deleted_at) "
        "VALUES ('" +
        balanced +
        "', 'Balanced', NULL, NULL, 't', 't', 't'), "
        "('someone', 'Creative', NULL, NULL, 't', 't', 't')")
           .c_str());
  Lines lines;
  auto db = reopen();
  EXPECT_EQ(lines.count("⚠️ [db] System preset Creative not created: its name is held by a deleted preset"), 1u);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM model_parameter_presets WHERE deleted_at IS NULL"), 2);
  EXPECT_EQ(count(db, ("SELECT is_default FROM model_parameter_presets WHERE id = '" + balanced +
                       "' AND temperature = 0.7 AND is_system = 1 AND deleted_at IS NULL")
                          .c_str()),
            1);
}

TEST(InputHistory, LegacyTableMovesOnceNewestHundredFirst) {
  TempDbDir dir;
  {
    auto c = sqlite::Connection::open(dir.main_path());
    c->exec("CREATE TABLE prompt_history (id TEXT PRIMARY KEY, content TEXT NOT NULL, created_at TEXT NOT NULL)");
    for (int i = 0; i < 150; ++i) {
      c->execute("INSERT INTO prompt_history VALUES (?, ?, ?)", fmt::format("h{:03}", i),
                 fmt::format("text {}", i % 120), fmt::format("2024-01-01T00:{:02}:00Z", i % 60));
    }
  }
  Lines lines;
  auto db = Database::open(dir.main_path());
  EXPECT_EQ(lines.count("Moved 100 input history entries to the device-local database"), 1u);
  EXPECT_EQ(db.main().query_value<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name = 'prompt_history'"), 0);
  const auto local = db.local().query_value<int64_t>("SELECT COUNT(*) FROM prompt_history");
  EXPECT_GT(local, 0);
  EXPECT_LE(local, 100);  // equal texts are skipped, yet counted in the line above
  // Newest times first, ties by id descending: h149 (00:29) is in, h000 (00:00) is not.
  EXPECT_EQ(db.local().query_value<int64_t>("SELECT COUNT(*) FROM prompt_history WHERE id = 'h119'"), 1);
  EXPECT_EQ(db.local().query_value<int64_t>("SELECT COUNT(*) FROM prompt_history WHERE id = 'h000'"), 0);
}

TEST(InputHistory, LegacyTableWithMarkerAlreadySetIsOnlyDropped) {
  TempDbDir dir;
  Database::open(dir.main_path());
  sqlite::Connection::open(dir.main_path())
      ->exec(
          "CREATE TABLE prompt_history (id TEXT PRIMARY KEY, content TEXT NOT NULL, created_at TEXT NOT NULL);"
          "INSERT INTO prompt_history VALUES ('x', 'legacy', 't');"
          "INSERT INTO meta (key, value, updated_at) VALUES ('prompt_history_seeded', '1', 't')");
  Lines lines;
  auto db = Database::open(dir.main_path());
  EXPECT_EQ(lines.count("Moved 1 input history entries to the device-local database"), 0u);
  EXPECT_EQ(db.main().query_value<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name = 'prompt_history'"), 0);
  EXPECT_EQ(db.main().query_value<int64_t>("SELECT COUNT(*) FROM meta"), 0);
  EXPECT_EQ(db.local().query_value<int64_t>("SELECT COUNT(*) FROM prompt_history"), 0);
}

TEST(InputHistory, AFailedLegacyMoveOnlyWarns) {
  TempDbDir dir;
  Database::open(dir.main_path());
  // A legacy table without the columns the move reads: the move fails, the opening goes on, and the
  // seeding of the same opening fills the history from the messages.
  sqlite::Connection::open(dir.main_path())
      ->exec(
          "CREATE TABLE prompt_history (id TEXT PRIMARY KEY, text TEXT);"
          "INSERT INTO messages (id, sender_type, content, created_at) VALUES ('m', 'user', 'hi', 't')");
  std::filesystem::remove(dir.path() / "data.local.db");
  Lines lines;
  auto db = Database::open(dir.main_path());
  EXPECT_EQ(lines.count("Failed to migrate legacy input history: no such column: content"), 1u) << lines.all();
  EXPECT_EQ(db.local().query_value<std::string>("SELECT content FROM prompt_history"), "hi");
}

TEST(InputHistory, SeededOnceFromTrimmedUserMessages) {
  TempDbDir dir;
  Database::open(dir.main_path());
  sqlite::Connection::open(dir.main_path())->exec(R"(
    INSERT INTO messages (id, sender_type, content, created_at) VALUES
      ('1', 'user', 'hello', '2024-01-01'), ('2', 'user', ' hello ', '2024-01-03'), ('3', 'user', 'Hello', '2024-01-02'),
      ('4', 'assistant', 'reply', '2024-01-04'), ('5', 'user', '   ', '2024-01-05');
  )");
  // A device-local file that went missing is made again and filled from the messages.
  std::filesystem::remove(dir.path() / "data.local.db");
  auto db = Database::open(dir.main_path());
  auto c = db.local().acquire();
  auto st = c->query("SELECT content, created_at FROM prompt_history ORDER BY created_at DESC");
  std::vector<std::string> rows;
  while (st.step()) rows.push_back(st.get<std::string>(0) + "@" + st.get<std::string>(1));
  EXPECT_EQ(rows, (std::vector<std::string>{"hello@2024-01-03", "Hello@2024-01-02"}));

  // The marker keeps it from running again.
  c->exec("DELETE FROM prompt_history");
  Database::open(dir.main_path());
  EXPECT_EQ(c->query_value<int64_t>("SELECT COUNT(*) FROM prompt_history"), 0);
}

TEST(MessageTreeBackfill, ChainsOnlyConversationsWithoutAnyParent) {
  TempDbDir dir;
  Database::open(dir.main_path());
  sqlite::Connection::open(dir.main_path())->exec(R"(
    INSERT INTO conversations (id, title, created_at, updated_at) VALUES
      ('legacy', 'L', 't', 'kept'), ('modern', 'M', 't', 't'), ('gone', 'G', 't', 't'), ('empty', 'E', 't', 't');
    UPDATE conversations SET deleted_at = 't' WHERE id = 'gone';
    INSERT INTO messages (id, conversation_id, parent_id, sender_type, content, created_at, deleted_at) VALUES
      ('a', 'legacy', NULL, 'user', 'x', '10:00', NULL), ('b', 'legacy', NULL, 'user', 'x', '10:01', 't'),
      ('c', 'legacy', NULL, 'user', 'x', '10:02', NULL),
      ('r1', 'modern', NULL, 'user', 'x', '10:00', NULL), ('r2', 'modern', NULL, 'user', 'x', '10:01', NULL),
      ('k', 'modern', 'r1', 'assistant', 'x', '10:02', NULL),
      ('g1', 'gone', NULL, 'user', 'x', '10:00', NULL), ('g2', 'gone', NULL, 'user', 'x', '10:01', NULL);
  )");
  auto db = Database::open(dir.main_path());
  auto c = db.main().acquire();
  auto parent = [&](const char* id) {
    return c->query_value<std::optional<std::string>>("SELECT parent_id FROM messages WHERE id = ?", id).value();
  };
  EXPECT_EQ(parent("c"), "a");  // the tombstoned b is skipped
  EXPECT_EQ(parent("b"), std::nullopt);
  EXPECT_EQ(c->query_value<std::string>("SELECT active_message_id FROM conversations WHERE id = 'legacy'"), "c");
  EXPECT_EQ(c->query_value<std::string>("SELECT updated_at FROM conversations WHERE id = 'legacy'"), "kept");
  // Separate roots of a tree-era conversation stay separate.
  EXPECT_EQ(parent("r2"), std::nullopt);
  EXPECT_EQ(c->query_value<int64_t>("SELECT active_message_id IS NULL FROM conversations WHERE id = 'modern'"), 1);
  EXPECT_EQ(parent("g2"), std::nullopt);
  EXPECT_EQ(c->query_value<int64_t>("SELECT active_message_id IS NULL FROM conversations WHERE id = 'empty'"), 1);
}

TEST(ColumnRepairs, AddMissingColumnsOnceWithTheirLine) {
  TempDbDir dir;
  Database::open(dir.main_path());
  {
    auto c = sqlite::Connection::open(dir.main_path());
    c->exec(
        "INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c', 'T', 't', 't');"
        "INSERT INTO conversation_participants (id, conversation_id, participant_type, joined_at) "
        "VALUES ('p', 'c', 'user', 't');"
        "ALTER TABLE conversation_settings DROP COLUMN permission_mode;"
        "ALTER TABLE providers DROP COLUMN api_style;"
        "ALTER TABLE conversation_participants DROP COLUMN updated_at;");
  }
  {
    Lines lines;
    auto db = Database::open(dir.main_path());
    EXPECT_EQ(lines.count("Added permission_mode column to conversation_settings table"), 1u);
    EXPECT_EQ(lines.count("Added api_style column to providers table"), 1u);
    EXPECT_EQ(lines.count("Added updated_at column to conversation_participants table"), 1u);
    EXPECT_EQ(lines.count("Added updated_at column to conversation_settings table"), 0u);
    EXPECT_EQ(db.main().query_value<std::string>("SELECT updated_at FROM conversation_participants"), "");
  }
  Lines again;
  Database::open(dir.main_path());
  EXPECT_EQ(again.count("Added api_style column to providers table"), 0u);
}

}  // namespace
}  // namespace lumadrift::app
