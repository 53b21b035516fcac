// The merge's report and refusals over snapshots whose tables are missing, empty, reshaped or filled:
// the merge reads both schemas once and passes over empty tables, which must change neither what it
// reports nor what it takes.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent-core/src/sync/snapshot_merge.h"
#include "agent-core/src/sync/sync_table.h"
#include "app/src/db/database.h"
#include "app/src/db/testing/temp_db_dir.h"
#include "platform/base/error.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::app {
namespace {

namespace sync = agent::sync;

class SnapshotMerge : public ::testing::Test {
 protected:
  SnapshotMerge() : db_(Database::open(dir_.main_path())) {
    db_.main().with_connection([&](sqlite::Connection& c) {
      auto st = c.prepare("VACUUM INTO ?1");
      st.bind(1, snapshot().string());
      st.execute();
    });
  }

  std::filesystem::path snapshot() const { return dir_.path() / "snapshot.db"; }
  // Runs `sql` on the snapshot, as another device's program (or anyone) may have left it.
  void on_snapshot(const std::string& sql) const { sqlite::Connection::open(snapshot().string())->exec(sql); }
  sync::MergeReport merge() {
    return db_.main().with_connection(
        [&](sqlite::Connection& c) { return sync::merge_remote(c, snapshot(), sync::sync_tables()); });
  }
  int64_t local_count(const std::string& sql) { return db_.main().query_value<int64_t>(sql).value_or(-1); }

  testing::TempDbDir dir_;
  Database db_;
};

constexpr const char* kConversation =
    "INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
    "('c1', 'remote', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');";

TEST_F(SnapshotMerge, TheReportNamesEveryTableTheSnapshotHasInOrderAndOnlyFilledOnesCount) {
  on_snapshot(std::string("DROP TABLE prompts;") + kConversation +
              "INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at) VALUES "
              "('m1', 'c1', 'user', 'hi', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');");
  const sync::MergeReport report = merge();
  std::vector<std::string_view> expected;
  for (const sync::SyncTable& t : sync::sync_tables()) {
    if (t.name != "prompts") expected.push_back(t.name);
  }
  std::vector<std::string_view> named;
  for (const sync::TableMerge& e : report) {
    named.push_back(e.table);
    const bool filled = e.table == "conversations" || e.table == "messages";
    EXPECT_EQ(e.inserted, filled ? 1u : 0u) << e.table;
    EXPECT_EQ(e.updated + e.held_back, 0u) << e.table;
  }
  EXPECT_EQ(named, expected);
  EXPECT_EQ(local_count("SELECT COUNT(*) FROM messages WHERE id = 'm1' AND conversation_id = 'c1'"), 1);
}

// A table of another shape: empty, there is nothing to take and the rest merges; with a row, the
// merge is refused and keeps nothing.
TEST_F(SnapshotMerge, ATableSharingNoColumnRefusesTheMergeOnlyWhenItHoldsRows) {
  struct Case {
    const char* reshape;
    bool refused;
  };
  for (const Case& c :
       {Case{"DROP TABLE tools; CREATE TABLE tools (other TEXT);", false},
        Case{"DROP TABLE tools; CREATE TABLE tools (other TEXT); INSERT INTO tools VALUES ('x');", true}}) {
    SCOPED_TRACE(c.reshape);
    std::filesystem::remove(snapshot());
    db_.main().with_connection([&](sqlite::Connection& conn) {
      conn.exec("DELETE FROM messages; DELETE FROM conversations;");
      auto st = conn.prepare("VACUUM INTO ?1");
      st.bind(1, snapshot().string());
      st.execute();
    });
    on_snapshot(std::string(c.reshape) + kConversation);
    if (c.refused) {
      EXPECT_THROW(merge(), Error);
      EXPECT_EQ(local_count("SELECT COUNT(*) FROM conversations"), 0);
    } else {
      const sync::MergeReport report = merge();
      EXPECT_EQ(sync::rows_merged(report), 1u);
      EXPECT_EQ(local_count("SELECT COUNT(*) FROM conversations WHERE id = 'c1'"), 1);
    }
  }
}

}  // namespace
}  // namespace lumadrift::app
