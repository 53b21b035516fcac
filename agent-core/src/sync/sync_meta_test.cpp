/*
 * Checks version parsing, the meta table, the watermark, planning, registry validation, the
 * staging sweep and the snapshot names. Tests that need a database or files build them in a
 * temporary tree of their own, so no test depends on another. Expected values are written out as
 * literals or computed with blake3_hex, which means a change to a text format or an error message
 * shows up here.
 */
#include "agent-core/src/sync/sync_meta.h"

#include <sys/time.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "agent-core/src/sync/schema_version.h"
#include "agent-core/src/sync/sync_engine.h"
#include "agent-core/src/sync/sync_table.h"
#include "agent-core/src/testing/temp_tree.h"
#include "platform/base/blake3.h"
#include "platform/base/error.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::agent::sync {
namespace {

namespace fs = std::filesystem;

// The primary key on `key` is what lets set_meta replace a row instead of failing.
std::unique_ptr<sqlite::Connection> meta_db(const fs::path& path) {
  auto c = sqlite::Connection::open(path.string());
  c->exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at TEXT NOT NULL)");
  return c;
}

TEST(SyncVersionText, CounterAndHashedId) {
  // The last entry is 2^64, one more than uint64_t holds, and "5" shows that the colon is
  // optional.
  const std::pair<const char*, uint64_t> counters[] = {
      {"7:x", 7}, {"x:7", 0}, {"+12:a", 12}, {"-3:a", 0}, {"", 0}, {"5", 5}, {"18446744073709551616:a", 0}};
  for (const auto& [text, counter] : counters) EXPECT_EQ(counter_of(text), counter) << text;
  EXPECT_EQ(hash_version_id("0:none"), "0:" + blake3_hex(std::string_view("none")));
  EXPECT_EQ(hash_version_id("5"), "5:" + blake3_hex(std::string_view("")));
}

TEST(SyncMeta, SetReplacesAndSchemaVersionReads) {
  testing::TempTree tree;
  auto c = meta_db(tree.root / "a.db");
  set_meta(*c, "k", "1");
  set_meta(*c, "k", "2");
  EXPECT_EQ(get_meta(*c, "k"), "2");
  // A single row proves that the second write replaced the first.
  EXPECT_EQ(c->query_value<int64_t>("SELECT COUNT(*) FROM meta"), 1);
  EXPECT_TRUE(c->query_value<std::string>("SELECT updated_at FROM meta")->starts_with("unix:"));

  // No "schema_version" row exists yet, and 7 is the answer for that. Below, "abc" gives 7 as
  // well, while "-3" is read as a number and ends at 0.
  EXPECT_EQ(canonical_schema_version(*c), 7u);
  const std::pair<const char*, uint64_t> versions[] = {{"12", 12}, {"-3", 0}, {"+9", 9}, {"abc", 7}};
  for (const auto& [text, expected] : versions) {
    set_meta(*c, "schema_version", text);
    EXPECT_EQ(canonical_schema_version(*c), expected) << text;
  }
}

TEST(SyncMeta, RowWatermarkCountsLiveRowsAndSkipsMissingTables) {
  testing::TempTree tree;
  auto c = meta_db(tree.root / "a.db");
  c->exec("CREATE TABLE conversations (id TEXT PRIMARY KEY, updated_at TEXT, deleted_at TEXT)");
  // "messages" is never created, so its query fails and must add nothing rather than end the whole
  // watermark.
  const SyncTable tables[] = {{"conversations", "id"}, {"messages", "id"}};
  EXPECT_EQ(row_watermark(*c, tables), "0:0");
  c->exec(
      "INSERT INTO conversations VALUES ('a', '1970-01-01T00:00:01Z', NULL), ('b', NULL, NULL), "
      "('c', '1970-01-01T00:00:05Z', '2020-01-01T00:00:00Z')");
  // Row a adds 1000 ms, b has no date and adds only to the count, and c is deleted and adds to
  // neither.
  EXPECT_EQ(row_watermark(*c, tables), "2:1000");
}

TEST(SyncPlanning, UnencryptedAndHashedTables) {
  testing::TempTree tree;
  auto local = meta_db(tree.root / "l.db");
  auto remote = meta_db(tree.root / "r.db");
  struct Case {
    const char* local;
    const char* remote;
    const char* last_merged;  // nullptr: absent
    SyncPlan plan;
  };
  // "5:a" against "05:a" diverges because plan_sync compares whole texts before counters. The
  // three "6:a" rows differ only in the last merged mark: a match is up to date, another version
  // or no mark is diverged.
  const Case cases[] = {
      {"0:local", "3:x", nullptr, SyncPlan::RemoteAhead}, {"5:a", "5:b", nullptr, SyncPlan::Diverged},
      {"5:a", "5:a", nullptr, SyncPlan::UpToDate},        {"5:a", "05:a", nullptr, SyncPlan::Diverged},
      {"6:a", "5:b", "5:b", SyncPlan::UpToDate},          {"6:a", "5:b", "4:b", SyncPlan::Diverged},
      {"6:a", "5:b", nullptr, SyncPlan::Diverged},
  };
  for (const Case& k : cases) {
    set_meta(*local, "sync_version", k.local);
    set_meta(*remote, "sync_version", k.remote);
    // The cases share one local database, so a mark left by an earlier case would otherwise still
    // be there for a case that expects none.
    local->exec("DELETE FROM meta WHERE key = 'sync_last_merged_remote'");
    if (k.last_merged) set_meta(*local, "sync_last_merged_remote", k.last_merged);
    EXPECT_EQ(plan_sync(*local, *remote), k.plan) << k.local << " vs " << k.remote;
  }

  local->exec("DELETE FROM meta");
  set_meta(*local, "sync_version", "5:a");
  const std::string a = blake3_hex(std::string_view("a"));
  EXPECT_EQ(plan_sync_hashed(*local, "5:" + a), SyncPlan::UpToDate);
  // Unlike the unencrypted case above, the leading zero does no harm: the counter is compared as a
  // number and the id hash on its own.
  EXPECT_EQ(plan_sync_hashed(*local, "05:" + a), SyncPlan::UpToDate);
  EXPECT_EQ(plan_sync_hashed(*local, "5:" + blake3_hex(std::string_view("b"))), SyncPlan::Diverged);
  EXPECT_EQ(plan_sync_hashed(*local, "9:" + a), SyncPlan::RemoteAhead);
  // The id matches the local one, but with a lower remote counter only the mark counts. The same
  // text becomes up to date once the mark is set below.
  EXPECT_EQ(plan_sync_hashed(*local, "4:" + a), SyncPlan::Diverged);
  set_meta(*local, "sync_last_merged_remote", "4:" + a);
  EXPECT_EQ(plan_sync_hashed(*local, "4:" + a), SyncPlan::UpToDate);
}

TEST(SyncRegistry, FiltersAndValidationMessages) {
  // The schema argument leaves no trace here, whereas the link filter below needs it to find the
  // skills table.
  EXPECT_EQ(skills_exchange_filter("r", "remote_db"), "r.source IN ('user', 'builtin')");
  EXPECT_EQ(assistant_skills_exchange_filter("r", "remote_db"),
            "EXISTS (SELECT 1 FROM remote_db.skills s WHERE s.id = r.skill_id AND s.source IN ('user', 'builtin'))");
  EXPECT_EQ(sync_tables().size(), 26u);

  testing::TempTree tree;
  auto c = meta_db(tree.root / "a.db");
  // This table has updated_at but no `key` column, and prompts has its key but no updated_at, so
  // each one trips a different check.
  c->exec("CREATE TABLE settings (name TEXT, value TEXT, updated_at TEXT)");
  c->exec("CREATE TABLE prompts (id TEXT PRIMARY KEY)");
  // Returns the error with its context chain, or "ok" when validation passes, so a check that
  // stops throwing fails the comparison.
  auto message_of = [&](std::vector<SyncTable> tables) {
    try {
      validate_registry(*c, tables);
    } catch (const Error& e) {
      return e.chain();
    }
    return std::string("ok");
  };
  // Only this message carries the "registry validation" prefix, because only the column lookup
  // runs inside with_context.
  EXPECT_EQ(message_of({{"nowhere", "id"}}),
            "registry validation: table nowhere: table nowhere has no columns (missing?)");
  EXPECT_EQ(message_of({{"settings", "key"}}),
            R"(table settings lacks primary-key column key (has ["name", "value", "updated_at"]))");
  // The entry names just two fields, so this also relies on mutable_rows being true by default.
  EXPECT_EQ(message_of({{"prompts", "id"}}), R"(mutable table prompts lacks updated_at (has ["id"]))");
}

// Moves access and modification time into the past, so that the sweep can be tested without
// waiting.
void set_age(const fs::path& p, int seconds_ago) {
  struct timeval times[2];
  gettimeofday(&times[0], nullptr);
  times[0].tv_sec -= seconds_ago;
  times[1] = times[0];
  utimes(p.c_str(), times);
}

TEST(StagingSweep, RemovesOnlyOldStagingFilesAtTheTopLevel) {
  testing::TempTree tree;
  const fs::path old_plain = tree.file("snapshot-plain-1.tmp");
  const fs::path young = tree.file("lumadrift-staged-1-2.db");
  const fs::path other = tree.file("notes.txt");
  const fs::path nested = tree.file("sub/lumadrift-snapshot-1-2.db");
  set_age(old_plain, 86400 + 5);
  // That is 86339 seconds, 61 below the limit, which leaves room for a slow test run.
  set_age(young, 86399 - 60);
  set_age(other, 90000);
  // Old enough and with a matching prefix, this file survives only because the sweep stays out of
  // sub-folders; notes.txt survives by its name alone.
  set_age(nested, 90000);
  sweep_stale_staged(tree.root, std::chrono::seconds(86400));
  EXPECT_FALSE(fs::exists(old_plain));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(nested));
  // A folder that does not exist must be passed over quietly; an exception would fail the test.
  sweep_stale_staged(tree.root / "missing", std::chrono::seconds(1));
}

TEST(SnapshotNames, AppendToTheWholePath) {
  EXPECT_EQ(encrypted_snapshot_name("/c/snapshot.db"), fs::path("/c/snapshot.db.enc"));
  EXPECT_EQ(compressed_snapshot_name("/c/snapshot.db"), fs::path("/c/snapshot.db.zst"));
}

}  // namespace
}  // namespace lumadrift::agent::sync
