// Devices that share one sync folder: each has its own data folder with a database built by the
// program's own schema, and its own engine; they publish into and merge from the shared folder.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent-core/src/sync/held_back.h"
#include "agent-core/src/sync/sync_engine.h"
#include "agent-core/src/sync/zstd_stream.h"
#include "agent-core/src/sync_crypto/artifact.h"
#include "agent-core/src/sync_crypto/error.h"
#include "agent-core/src/sync_crypto/sync_crypto.h"
#include "app/src/db/database.h"
#include "app/src/db/testing/temp_db_dir.h"
#include "app/src/state/app_state.h"
#include "app/src/sync/sync_engine.h"
#include "app/src/sync/testing/sync_files.h"
#include "app/src/sync/testing/tiny_folder.h"
#include "platform/base/error.h"
#include "platform/base/uuid.h"
#include "platform/log/logger.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::app {
namespace {

namespace fs = std::filesystem;
using agent::sync::SyncEngine;
using agent::sync::SyncOutcome;
using agent::sync_crypto::SyncCrypto;
using agent::sync_crypto::SyncCryptoError;

// Cheap Argon2 costs: these tests are about the engine, not the key derivation.
constexpr agent::sync_crypto::ArgonParams kFastArgon{8, 1, 1};

struct Device {
  testing::TempDbDir dir;
  Database db;
  std::unique_ptr<SyncEngine> engine;

  explicit Device(const fs::path& cloud, std::optional<SyncCrypto> crypto = std::nullopt)
      : db(Database::open(dir.main_path())) {
    engine = SyncEngine::create(dir.main_path(), cloud, dir.path() / "sync-stage", std::move(crypto));
  }
  void exec(const std::string& sql) { db.main().exec(sql); }
  std::optional<std::string> text(const std::string& sql) { return db.main().query_value<std::string>(sql); }
  int64_t count(const std::string& sql) { return db.main().query_value<int64_t>(sql).value_or(-1); }
  std::string meta(const std::string& key) {
    return text("SELECT value FROM meta WHERE key = '" + key + "'").value_or("<absent>");
  }
  std::set<std::string> ids(const std::string& table) {
    std::set<std::string> out;
    db.main().with_connection([&](sqlite::Connection& c) {
      auto st = c.prepare("SELECT id FROM " + table + " ORDER BY id");
      while (st.step()) out.insert(st.get<std::string>(0));
    });
    return out;
  }
  void add_conversation(const std::string& id, const std::string& title, const std::string& at) {
    exec("INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('" + id + "', '" + title + "', '" + at +
         "', '" + at + "')");
  }
  void add_message(const std::string& id, const std::string& conversation, const std::string& at) {
    exec("INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at) VALUES ('" + id +
         "', '" + conversation + "', 'user', 'hello', '" + at + "', '" + at + "')");
  }
  size_t staged_files() {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.path() / "sync-stage", ec)) {
      if (e.path().filename().string().starts_with("lumadrift-")) ++n;
    }
    return n;
  }
};

std::string read_file(const fs::path& p);

// The names in the folder that begin with `prefix`.
std::vector<std::string> names_starting(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename().string().starts_with(prefix)) names.push_back(e.path().filename().string());
  }
  return names;
}

class SyncFolder : public ::testing::Test {
 protected:
  testing::TempDbDir cloud_dir;
  fs::path cloud() const { return cloud_dir.path(); }
  fs::path zst() const { return cloud() / "snapshot.db.zst"; }

  // Passes on every device until a whole round changes nothing.
  static void settle(std::vector<Device*> devices) {
    for (int round = 0; round < 6; ++round) {
      bool quiet = true;
      for (Device* d : devices) {
        const SyncOutcome o = d->engine->sync_now_manual();
        if (o.action != "up-to-date" && o.action != "converged") quiet = false;
      }
      if (quiet) return;
    }
    FAIL() << "devices did not settle";
  }
};

TEST_F(SyncFolder, ConstructionLeavesItsMarksAndKeepsTheDeviceId) {
  Device a(cloud());
  const std::string id = a.meta("device_id");
  EXPECT_TRUE(is_canonical_uuid(id));
  EXPECT_EQ(id[14], '7');
  EXPECT_EQ(a.meta("sync_version"), "0:local");
  EXPECT_EQ(a.meta("sync_clean_exit"), "0");
  EXPECT_FALSE(a.engine->pending_flush());
  a.engine = SyncEngine::create(a.dir.main_path(), cloud(), a.dir.path() / "sync-stage", std::nullopt);
  EXPECT_EQ(a.meta("device_id"), id);
}

TEST_F(SyncFolder, TwoDevicesPublishMergeAndSettle) {
  Device a(cloud());
  a.add_conversation("c-a", "from a", "2026-01-01T00:00:00Z");
  a.add_message("m-a", "c-a", "2026-01-01T00:00:01Z");
  EXPECT_EQ(a.engine->sync_now(), (SyncOutcome{"published-initial", 0, false}));
  EXPECT_TRUE(fs::exists(zst()));
  EXPECT_EQ(a.meta("sync_version"), "1:" + a.meta("device_id"));
  EXPECT_EQ(a.meta("sync_clean_exit"), "1");
  EXPECT_EQ(a.engine->sync_now().action, "up-to-date");

  Device b(cloud());
  b.add_conversation("c-b", "from b", "2026-01-02T00:00:00Z");
  const SyncOutcome merged = b.engine->sync_now();
  EXPECT_EQ(merged.action, "merged");
  EXPECT_GT(merged.rows_merged, 0u);
  EXPECT_TRUE(merged.republished);
  EXPECT_EQ(b.ids("messages"), std::set<std::string>{"m-a"});
  // B's counter goes past A's, and its snapshot now carries both conversations.
  EXPECT_EQ(b.meta("sync_version"), "2:" + b.meta("device_id"));

  settle({&a, &b});
  EXPECT_EQ(a.ids("conversations"), b.ids("conversations"));
  EXPECT_EQ(a.meta("sync_version"), b.meta("sync_version"));
  EXPECT_EQ(a.staged_files() + b.staged_files(), 0u);
}

TEST_F(SyncFolder, LastWriterWinsTombstonesTravelAndTwinsKeepTheirIds) {
  Device a(cloud());
  Device b(cloud());
  a.add_conversation("c1", "first", "2026-01-01T00:00:00Z");
  a.add_conversation("c2", "doomed", "2026-01-01T00:00:00Z");
  a.add_conversation("c3", "same time", "2026-01-01T00:00:00Z");
  a.exec(
      "INSERT INTO users (id, username, display_name, created_at, updated_at) VALUES "
      "('u-a', 'alice', 'Alice A', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
  b.exec(
      "INSERT INTO users (id, username, display_name, created_at, updated_at) VALUES "
      "('u-b', 'alice', 'Alice B', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
  a.engine->sync_now_manual();
  b.engine->sync_now_manual();
  settle({&a, &b});

  // Newer edit on B wins on A; an equal time stamp keeps each side's own text; a newer tombstone on
  // A wins on B, and an older live copy does not revive it.
  b.exec("UPDATE conversations SET title = 'edited on b', updated_at = '2026-02-01T00:00:00Z' WHERE id = 'c1'");
  a.exec("UPDATE conversations SET title = 'older edit on a', updated_at = '2026-01-15T00:00:00Z' WHERE id = 'c1'");
  a.exec(
      "UPDATE conversations SET deleted_at = '2026-03-01T00:00:00Z', updated_at = '2026-03-01T00:00:00Z' "
      "WHERE id = 'c2'");
  b.exec("UPDATE conversations SET title = 'b live edit', updated_at = '2026-02-01T00:00:00Z' WHERE id = 'c2'");
  b.exec("UPDATE conversations SET title = 'b same time' WHERE id = 'c3'");
  settle({&a, &b});

  for (Device* d : {&a, &b}) {
    EXPECT_EQ(d->text("SELECT title FROM conversations WHERE id = 'c1'"), "edited on b");
    EXPECT_EQ(d->text("SELECT deleted_at FROM conversations WHERE id = 'c2'"), "2026-03-01T00:00:00Z");
    EXPECT_EQ(d->count("SELECT COUNT(*) FROM users WHERE username = 'alice'"), 1);
  }
  EXPECT_EQ(a.text("SELECT title FROM conversations WHERE id = 'c3'"), "same time");
  EXPECT_EQ(b.text("SELECT title FROM conversations WHERE id = 'c3'"), "b same time");
  EXPECT_EQ(a.text("SELECT id FROM users WHERE username = 'alice'"), "u-a");
  EXPECT_EQ(b.text("SELECT id FROM users WHERE username = 'alice'"), "u-b");
}

// A remote row that would take a unique key a local row holds (a rename onto a taken name, a second
// user with the same e-mail) is held back alone: every other row of the merge still arrives, on each
// of three devices, and the local holder keeps its key.
TEST_F(SyncFolder, AUniqueKeyClashHoldsBackOneRowNotTheMerge) {
  Device a(cloud());
  Device b(cloud());
  Device c(cloud());
  const std::string t0 = "'2026-01-01T00:00:00Z'";
  a.exec("INSERT INTO model_parameter_presets (id, name, created_at, updated_at) VALUES ('p1', 'alpha', " + t0 + ", " +
         t0 + ")");
  a.exec("INSERT INTO users (id, username, display_name, created_at, updated_at) VALUES ('u1', 'bob', 'Bob', " + t0 +
         ", " + t0 + ")");
  a.exec(
      "INSERT INTO skills (id, name, source, path, created_at, updated_at) VALUES ('s1', 'writer', 'user', "
      "'/s/writer', " +
      t0 + ", " + t0 + ")");
  settle({&a, &b, &c});

  // On A a new row takes each name; on B, later, the shared row is renamed onto it.
  const std::string t1 = "'2026-01-02T00:00:00Z'", t2 = "'2026-01-03T00:00:00Z'";
  a.exec("INSERT INTO model_parameter_presets (id, name, created_at, updated_at) VALUES ('p2', 'beta', " + t1 + ", " +
         t1 + ")");
  a.exec(
      "INSERT INTO users (id, username, display_name, email, created_at, updated_at) VALUES "
      "('u2', 'carol', 'Carol', 'c@example.com', " +
      t1 + ", " + t1 + ")");
  a.exec(
      "INSERT INTO skills (id, name, source, path, created_at, updated_at) VALUES ('s2', 'editor', 'user', "
      "'/s/editor', " +
      t1 + ", " + t1 + ")");
  a.engine->sync_now_manual();
  b.exec("UPDATE model_parameter_presets SET name = 'beta', updated_at = " + t2 + " WHERE id = 'p1'");
  b.exec("UPDATE users SET username = 'carol', updated_at = " + t2 + " WHERE id = 'u1'");
  b.exec("UPDATE skills SET name = 'editor', updated_at = " + t2 + " WHERE id = 's1'");
  b.exec(
      "INSERT INTO users (id, username, display_name, email, created_at, updated_at) VALUES "
      "('u3', 'dave', 'Dave', 'c@example.com', " +
      t2 + ", " + t2 + ")");
  b.add_conversation("c-b", "from b", "2026-01-03T00:00:00Z");
  ASSERT_NO_THROW(b.engine->sync_now_manual());
  ASSERT_NO_THROW(settle({&a, &b, &c}));

  for (Device* d : {&a, &b, &c}) {
    EXPECT_EQ(d->ids("conversations"), std::set<std::string>{"c-b"});
  }
  // A, where the names were taken first, keeps its holders; which side a third device sides with
  // depends on whose snapshot it met first.
  EXPECT_EQ(a.text("SELECT id FROM model_parameter_presets WHERE name = 'beta'"), "p2");
  EXPECT_EQ(a.text("SELECT name FROM model_parameter_presets WHERE id = 'p1'"), "alpha");
  EXPECT_EQ(a.text("SELECT id FROM users WHERE username = 'carol'"), "u2");
  EXPECT_EQ(a.text("SELECT id FROM users WHERE email = 'c@example.com'"), "u2");
  EXPECT_EQ(a.text("SELECT id FROM skills WHERE name = 'editor'"), "s2");
  // What A held back is recorded for the settings screen: each row, its name and why.
  using agent::sync::HeldBackRow;
  const auto held_on = [](Device& d) {
    return d.db.main().with_connection([](sqlite::Connection& c) { return agent::sync::load_held_back(c); });
  };
  const auto held = held_on(a);
  const auto has = [&](const std::string& table, const std::string& id, const std::string& label,
                       const std::string& detail) {
    return std::any_of(held.begin(), held.end(), [&](const HeldBackRow& r) {
      return r.table == table && r.row_id == id && r.label == label && r.reason == "name-taken" &&
             r.detail.find(detail) != std::string::npos;
    });
  };
  EXPECT_TRUE(has("model_parameter_presets", "p1", "beta", "model_parameter_presets.name"));
  EXPECT_TRUE(has("users", "u1", "carol", "users.username"));
  EXPECT_TRUE(has("users", "u3", "dave", "users.email"));
  EXPECT_TRUE(has("skills", "s1", "editor, user", "skills.name"));
  EXPECT_EQ(held.size(), 4u);
  // The held-back rows are tried again: once the holder gives the name up, the rename lands.
  a.exec("UPDATE model_parameter_presets SET name = 'gamma', updated_at = '2026-01-04T00:00:00Z' WHERE id = 'p2'");
  b.exec("UPDATE model_parameter_presets SET updated_at = '2026-01-05T00:00:00Z' WHERE id = 'p1'");
  settle({&a, &b, &c});
  for (Device* d : {&a, &b, &c}) {
    EXPECT_EQ(d->text("SELECT name FROM model_parameter_presets WHERE id = 'p1'"), "beta");
    EXPECT_EQ(d->text("SELECT name FROM model_parameter_presets WHERE id = 'p2'"), "gamma");
  }
  for (const auto& r : held_on(a)) EXPECT_NE(r.table, "model_parameter_presets") << r.label;
}

TEST_F(SyncFolder, ARowWithoutAKeyThatClashesIsHeldBackAloneAndTheRestMerges) {
  // SQLite lets a text primary key be NULL: a snapshot may carry such a row, and when it also clashes
  // locally it is held back, described by an empty key, rather than refusing the whole merge.
  Device a(cloud());
  a.exec(
      "INSERT INTO users (id, username, display_name, email, created_at, updated_at) VALUES "
      "(NULL, 'carol', 'Carol', 'c@example.com', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
  a.add_conversation("c1", "from a", "2026-01-01T00:00:00Z");
  a.engine->sync_now();

  Device b(cloud());
  b.exec(
      "INSERT INTO users (id, username, display_name, email, created_at, updated_at) VALUES "
      "('u2', 'bob', 'Bob', 'c@example.com', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
  EXPECT_EQ(b.engine->sync_now().action, "merged");
  EXPECT_EQ(b.ids("conversations"), std::set<std::string>{"c1"});
  const auto held = b.db.main().with_connection([](sqlite::Connection& c) { return agent::sync::load_held_back(c); });
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].table, "users");
  EXPECT_EQ(held[0].row_id, "");
  EXPECT_EQ(held[0].label, "carol");
  EXPECT_EQ(held[0].reason, "name-taken");
}

TEST_F(SyncFolder, RowsWaitForMissingParentsUntilALaterPass) {
  Device a(cloud());
  a.add_conversation("c1", "parent", "2026-01-01T00:00:00Z");
  a.add_message("m1", "c1", "2026-01-01T00:00:01Z");
  // A message whose conversation exists nowhere (written with the parent check off).
  a.db.main().with_connection([](sqlite::Connection& c) {
    c.exec("PRAGMA foreign_keys = OFF");
    c.exec(
        "INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at) VALUES "
        "('m-orphan', 'c-later', 'user', 'x', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
    c.exec("PRAGMA foreign_keys = ON");
  });
  a.engine->sync_now();

  Device b(cloud());
  log::LogCapture capture(log::Level::Warn);
  EXPECT_EQ(b.engine->sync_now().action, "merged");
  EXPECT_EQ(b.ids("messages"), std::set<std::string>{"m1"});
  EXPECT_TRUE(capture.contains("FK parents are absent locally")) << capture.text();
  EXPECT_TRUE(capture.contains("orphaned=1")) << capture.text();

  a.add_conversation("c-later", "late parent", "2026-01-02T00:00:00Z");
  a.engine->sync_now_manual();
  b.engine->sync_now_manual();
  EXPECT_EQ(b.ids("messages"), (std::set<std::string>{"m-orphan", "m1"}));
}

TEST_F(SyncFolder, StagedReconciliationChoosesMergedAheadOrConverged) {
  Device a(cloud());
  Device b(cloud());
  a.add_conversation("c1", "one", "2026-01-01T00:00:00Z");
  a.engine->sync_now();
  b.engine->sync_now();
  settle({&a, &b});

  // Remote counter 7 against a local 4: the merged version is 8 with the local device id.
  a.exec(
      "UPDATE meta SET value = '6:' || (SELECT value FROM meta WHERE key = 'device_id') WHERE key = "
      "'sync_version'");
  a.add_conversation("c2", "two", "2026-01-02T00:00:00Z");
  a.engine->publish();
  b.exec("UPDATE meta SET value = '4:x' WHERE key = 'sync_version'");
  EXPECT_EQ(b.engine->sync_now(), (SyncOutcome{"merged", 1, true}));
  EXPECT_EQ(b.meta("sync_version"), "8:" + b.meta("device_id"));
  EXPECT_EQ(b.meta("sync_last_merged_remote"), a.meta("sync_version"));

  // Nothing new in A's snapshot, but B holds a row it lacks: B republishes.
  a.engine->sync_now();
  b.add_conversation("c3", "b only", "2026-01-03T00:00:00Z");
  a.exec(
      "UPDATE meta SET value = '50:' || (SELECT value FROM meta WHERE key = 'device_id') WHERE key = "
      "'sync_version'");
  a.engine->force_publish();
  EXPECT_EQ(b.engine->sync_now(), (SyncOutcome{"republished-ahead", 0, true}));

  // Identical rows under another version text: B takes the remote version over.
  a.engine->sync_now_manual();
  EXPECT_EQ(a.ids("conversations"), b.ids("conversations"));
  a.engine->force_publish();
  const SyncOutcome converged = b.engine->sync_now();
  EXPECT_EQ(converged, (SyncOutcome{"converged", 0, false}));
  EXPECT_EQ(b.meta("sync_version"), a.meta("sync_version"));
}

TEST_F(SyncFolder, ThreeDevicesConverge) {
  Device a(cloud()), b(cloud()), c(cloud());
  a.add_conversation("ca", "a", "2026-01-01T00:00:00Z");
  b.add_conversation("cb", "b", "2026-01-01T00:00:00Z");
  c.add_conversation("cc", "c", "2026-01-01T00:00:00Z");
  c.add_message("mc", "cc", "2026-01-01T00:00:00Z");
  settle({&a, &b, &c});
  const std::set<std::string> all{"ca", "cb", "cc"};
  for (Device* d : {&a, &b, &c}) {
    EXPECT_EQ(d->ids("conversations"), all);
    EXPECT_EQ(d->ids("messages"), std::set<std::string>{"mc"});
  }
}

TEST_F(SyncFolder, FlushIsThrottledUnlessManual) {
  Device a(cloud());
  a.engine->sync_now();
  a.add_conversation("c1", "later", "2026-01-01T00:00:00Z");
  a.engine->set_flush_interval(std::chrono::seconds(270));
  EXPECT_EQ(a.engine->sync_now().action, "up-to-date");
  EXPECT_EQ(a.engine->sync_now_manual(), (SyncOutcome{"flushed", 0, true}));
  a.add_conversation("c2", "later still", "2026-01-01T00:00:00Z");
  a.engine->set_flush_interval(std::chrono::seconds(0));
  EXPECT_EQ(a.engine->sync_now().action, "flushed");
  // A fresh engine over a database whose shipped watermark is stale publishes at once.
  a.add_conversation("c3", "offline", "2026-01-01T00:00:00Z");
  a.engine = SyncEngine::create(a.dir.main_path(), cloud(), a.dir.path() / "sync-stage", std::nullopt);
  EXPECT_TRUE(a.engine->pending_flush());
  EXPECT_EQ(a.engine->sync_now().action, "flushed");
}

TEST_F(SyncFolder, LegacyUncompressedSnapshotIsReadInPlaceThenReplaced) {
  Device a(cloud());
  a.add_conversation("c-legacy", "old", "2026-01-01T00:00:00Z");
  a.db.main().with_connection(
      [&](sqlite::Connection& c) { c.execute("VACUUM INTO ?1", (cloud() / "snapshot.db").string()); });
  // The legacy copy still says "0:local"; give it a version so that it plans as ahead.
  {
    auto c = sqlite::Connection::open((cloud() / "snapshot.db").string());
    c->exec("UPDATE meta SET value = '3:legacy' WHERE key = 'sync_version'");
  }
  Device b(cloud());
  EXPECT_EQ(b.engine->sync_now().action, "merged");
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM conversations WHERE id = 'c-legacy'"), 1);
  EXPECT_TRUE(fs::exists(zst()));
  EXPECT_FALSE(fs::exists(cloud() / "snapshot.db"));
}

TEST_F(SyncFolder, FileRowsWithUnsafeReferencesAreRefused) {
  Device a(cloud());
  const std::string hash(64, 'a');
  const struct {
    const char* id;
    std::string path;
    std::string hash;
  } rows[] = {
      {"f-ok", "files/" + hash + ".png", hash},
      {"f-dotdot", "files/../../.ssh/id_rsa", hash},
      {"f-nested", "files/a/b.png", hash},
      {"f-absolute", "/etc/passwd", hash},
      {"f-upper", "files/x.png", std::string(64, 'A')},
      {"f-short", "files/y.png", "abc"},
      {"f-slash-hash", "files/z.png", "../" + std::string(61, 'a')},
  };
  for (const auto& r : rows) {
    a.exec(
        "INSERT INTO files (id, file_name, file_size, mime_type, storage_path, content_hash, created_at, "
        "updated_at) VALUES ('" +
        std::string(r.id) + "', 'n', 1, 'image/png', '" + r.path + "', '" + r.hash +
        "', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
  }
  a.exec(
      "INSERT INTO fetch_results (id, url, storage_path, content_type, content_hash, created_at, updated_at) "
      "VALUES ('fr-ok', 'https://a', 'fetch/abc.md', 'text', NULL, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z'), "
      "('fr-bad', 'https://b', 'fetch/..', 'text', NULL, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z'), "
      "('fr-hash', 'https://c', 'fetch/c.md', 'text', 'not-a-digest', '2026-01-01T00:00:00Z', "
      "'2026-01-01T00:00:00Z')");
  a.engine->sync_now();
  Device b(cloud());
  b.engine->sync_now();
  EXPECT_EQ(b.ids("files"), std::set<std::string>{"f-ok"});
  EXPECT_EQ(b.ids("fetch_results"), std::set<std::string>{"fr-ok"});
}

TEST_F(SyncFolder, DamagedTruncatedAndForeignSnapshotsAreSetAsideWithoutHarm) {
  Device a(cloud());
  for (int i = 0; i < 200; ++i)
    a.add_conversation("c" + std::to_string(i), std::string(200, 'x'), "2026-01-01T00:00:00Z");
  a.engine->sync_now();
  std::ifstream in(zst(), std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(good.size(), 64u);

  Device b(cloud());
  b.add_conversation("mine", "keep me", "2026-01-01T00:00:00Z");
  const std::string many_zeros(1 << 20, '\0');
  const std::vector<uint8_t> bomb =
      agent::sync::zstd_compress(std::span(reinterpret_cast<const uint8_t*>(many_zeros.data()), many_zeros.size()));
  const std::pair<const char*, std::string> cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"foreign bytes", std::string("definitely not zstd at all")},
      {"zstd of a non-database", std::string(reinterpret_cast<const char*>(bomb.data()), bomb.size())},
      {"flipped byte",
       [&] {
         std::string s = good;
         s[s.size() / 2] ^= 0x55;
         return s;
       }()},
  };
  // A file that does not open is set aside, kept byte for byte, and this device's snapshot takes
  // its place; a sound frame of something that is not a database fails the pass.
  for (const auto& [name, bytes] : cases) {
    a.engine->force_publish();  // the file is another device's, not b's own (which b publishes again)
    std::ofstream(zst(), std::ios::binary | std::ios::trunc) << bytes;
    const bool opens_as_zstd = std::string_view(name) == "zstd of a non-database";
    const size_t aside_before = names_starting(cloud(), "snapshot.db.zst.damaged-").size();
    if (opens_as_zstd) {
      EXPECT_THROW(b.engine->sync_now(), Error) << name;
    } else {
      // b takes a file it still counts as its own for its own damaged copy and publishes again;
      // another's is set aside first.
      EXPECT_EQ(b.engine->sync_now().action, "published-initial") << name;
      const auto aside = names_starting(cloud(), "snapshot.db.zst.damaged-");
      if (aside.size() > aside_before) {
        bool kept = false;
        for (const auto& file : aside) kept = kept || read_file(cloud() / file) == bytes;
        EXPECT_TRUE(kept) << name;
      }
    }
    EXPECT_EQ(b.staged_files(), 0u) << name;
    EXPECT_EQ(b.ids("conversations"), std::set<std::string>{"mine"}) << name;
  }

  // More than the bound allows: refused while decompressing, nothing left behind.
  b.engine->set_max_snapshot_bytes(512 * 1024);
  std::ofstream(zst(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bomb.data()), static_cast<std::streamsize>(bomb.size()));
  try {
    b.engine->sync_now();
    ADD_FAILURE() << "an oversized snapshot was accepted";
  } catch (const Error& e) {
    EXPECT_NE(e.chain().find("exceeds 524288 bytes"), std::string::npos) << e.chain();
  }
  EXPECT_EQ(b.staged_files(), 0u);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(SyncFolder, EncryptedDevicesJoinMergeAndProbeOnlyTheHeader) {
  Device a(cloud(), SyncCrypto::bootstrap_with_params("correct horse", kFastArgon));
  a.add_conversation("c-a", "secret title", "2026-01-01T00:00:00Z");
  EXPECT_EQ(a.engine->sync_now().action, "published-initial");
  const fs::path enc = cloud() / "snapshot.db.enc";
  ASSERT_TRUE(fs::exists(enc));
  EXPECT_FALSE(fs::exists(zst()));
  EXPECT_EQ(read_file(enc).find("secret title"), std::string::npos);

  const auto header = agent::sync_crypto::read_artifact_header(enc);
  Device b(cloud(), SyncCrypto::from_passphrase(header, "correct horse", true));
  b.add_conversation("c-b", "b", "2026-01-02T00:00:00Z");
  EXPECT_EQ(b.engine->sync_now().action, "merged");
  EXPECT_EQ(b.text("SELECT title FROM conversations WHERE id = 'c-a'"), "secret title");
  EXPECT_EQ(b.meta("sync_last_merged_remote"), header.sync_version);
  EXPECT_EQ(b.staged_files(), 0u);

  settle({&a, &b});
  EXPECT_EQ(a.ids("conversations"), b.ids("conversations"));
  // Up to date: a reader needs only the header, so even a damaged payload goes unnoticed by it; only
  // the device that wrote the file looks further.
  Device& writer = a.meta("sync_published_snapshot").starts_with(a.meta("sync_version") + "\n") ? a : b;
  Device& reader = &writer == &a ? b : a;
  std::string bytes = read_file(enc);
  bytes.back() ^= 1;
  std::ofstream(enc, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_EQ(reader.engine->sync_now().action, "up-to-date");
  EXPECT_EQ(reader.staged_files(), 0u);
}

SyncCryptoError::Kind kind_of(Device& d) {
  try {
    d.engine->sync_now();
  } catch (const Error& e) {
    if (auto k = agent::sync_crypto::sync_crypto_kind(e)) return *k;
    ADD_FAILURE() << "not a sync encryption error: " << e.chain();
  }
  ADD_FAILURE() << "the pass succeeded";
  return SyncCryptoError::Kind::Io;
}

TEST_F(SyncFolder, DamagedArtifactsAreCorruptAndOnlyAnotherGroupsKeyIsRejected) {
  Device a(cloud(), SyncCrypto::bootstrap_with_params("pass one", kFastArgon));
  for (int i = 0; i < 50; ++i) a.add_conversation("c" + std::to_string(i), "t", "2026-01-01T00:00:00Z");
  a.engine->sync_now();
  const fs::path enc = cloud() / "snapshot.db.enc";
  const std::string good = read_file(enc);
  Device b(cloud(), SyncCrypto::from_passphrase(agent::sync_crypto::read_artifact_header(enc), "pass one", true));
  b.add_conversation("mine", "keep", "2026-01-01T00:00:00Z");
  a.exec("UPDATE meta SET value = '9:x' WHERE key = 'sync_version'");
  a.engine->force_publish();
  const std::string ahead = read_file(enc);

  using Kind = SyncCryptoError::Kind;
  const std::pair<std::string, Kind> cases[] = {
      {ahead.substr(0, ahead.size() - 7), Kind::Corrupt},  // cut inside the last chunk
      {[&] {
         std::string s = ahead;
         s[s.size() - 30] ^= 0x40;
         return s;
       }(),
       Kind::Corrupt},
  };
  // Damage, never a key: the file is set aside and replaced, and the key stays.
  for (const auto& [bytes, kind] : cases) {
    std::ofstream(enc, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(b.engine->sync_now().action, "published-initial");
    EXPECT_NE(b.engine->set_aside_note().find("did not open"), std::string::npos);
    EXPECT_EQ(b.staged_files(), 0u);
    EXPECT_EQ(b.ids("conversations"), std::set<std::string>{"mine"});
  }

  // Another group's artifact in the folder: its slot is not ours, so the key is what is rejected.
  {
    testing::TempDbDir other_cloud;
    Device c(other_cloud.path(), SyncCrypto::bootstrap_with_params("pass two", kFastArgon));
    c.exec("UPDATE meta SET value = '20:x' WHERE key = 'sync_version'");
    c.engine->force_publish();
    fs::copy_file(other_cloud.path() / "snapshot.db.enc", enc, fs::copy_options::overwrite_existing);
  }
  EXPECT_EQ(kind_of(b), Kind::Auth);
  EXPECT_EQ(b.staged_files(), 0u);
}

// A header nothing can read (foreign magic, cut short) is skipped: the pass publishes this device's
// snapshot in its place instead of failing, and the other device merges it.
TEST_F(SyncFolder, AnUnreadableArtifactHeaderIsReplacedNotFatal) {
  Device a(cloud(), SyncCrypto::bootstrap_with_params("pass one", kFastArgon));
  a.add_conversation("c-a", "t", "2026-01-01T00:00:00Z");
  a.engine->sync_now();
  const fs::path enc = cloud() / "snapshot.db.enc";
  const std::string good = read_file(enc);
  Device b(cloud(), SyncCrypto::from_passphrase(agent::sync_crypto::read_artifact_header(enc), "pass one", true));
  b.engine->sync_now();
  const std::string damaged[] = {"LDSNPENX" + good.substr(8), good.substr(0, 20), std::string(100, '\0')};
  int round = 0;
  for (const std::string& bytes : damaged) {
    const std::string id = "b-" + std::to_string(round++);
    b.add_conversation(id, "t", "2026-01-01T00:00:00Z");
    std::ofstream(enc, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(b.engine->sync_now().action, "published-initial");
    ASSERT_NO_THROW(agent::sync_crypto::read_artifact_header(enc));
    ASSERT_NO_THROW(a.engine->sync_now());
    EXPECT_TRUE(a.ids("conversations").contains(id));
  }
  settle({&a, &b});
  EXPECT_EQ(a.ids("conversations"), b.ids("conversations"));
}

// A payload damaged behind an intact header does not stop the readers: the first to find it sets it
// aside and publishes its own, and the device that wrote it merges that at its next pass.
TEST_F(SyncFolder, ADamagedPayloadIsSetAsideAndTheWriterMergesWhatReplacedIt) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "compressed");
    testing::TempDbDir folder;
    const fs::path cloud = folder.path();
    std::optional<SyncCrypto> group;
    if (encrypted) group = SyncCrypto::bootstrap_with_params("pass one", kFastArgon);
    Device a(cloud, group);
    for (int i = 0; i < 40; ++i)
      a.add_conversation("a" + std::to_string(i), std::string(300, 'x'), "2026-01-01T00:00:00Z");
    ASSERT_EQ(a.engine->sync_now().action, "published-initial");
    const fs::path file = cloud / (encrypted ? "snapshot.db.enc" : "snapshot.db.zst");
    if (encrypted)
      group = SyncCrypto::from_passphrase(agent::sync_crypto::read_artifact_header(file), "pass one", true);
    Device b(cloud, group);
    b.add_conversation("b-only", "t", "2026-01-01T00:00:00Z");
    std::string bytes = read_file(file);
    bytes[bytes.size() - 40] ^= 0x20;
    testing::write_file(file, bytes);

    // The reader sets it aside and publishes its own; the writer merges that and publishes again.
    EXPECT_EQ(b.engine->sync_now().action, "published-initial");
    EXPECT_EQ(b.staged_files(), 0u);
    EXPECT_EQ(a.engine->sync_now().action, "merged");
    settle({&a, &b});
    EXPECT_TRUE(a.ids("conversations").contains("b-only"));
    EXPECT_EQ(a.ids("conversations"), b.ids("conversations"));
  }
}

// Three devices; the one that published last goes away and its snapshot is damaged in the folder.
// The other two go on exchanging their rows through the snapshot that replaces it, the set-aside
// file is kept byte for byte, and the note names the device whose snapshot it was and what to do.
// A flipped format field is damage, not a newer program; a real newer format stops with what to do.
TEST_F(SyncFolder, ADamagedSnapshotWithItsPublisherAwayIsSetAsideAndTheOthersGoOn) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "compressed");
    testing::TempDbDir folder;
    const fs::path cloud = folder.path();
    std::optional<SyncCrypto> group;
    if (encrypted) group = SyncCrypto::bootstrap_with_params("pass one", kFastArgon);
    std::vector<std::unique_ptr<Device>> devices;
    devices.push_back(std::make_unique<Device>(cloud, group));
    devices[0]->add_conversation("first", "t", "2026-01-01T00:00:00Z");
    devices[0]->engine->sync_now();
    const fs::path file = cloud / (encrypted ? "snapshot.db.enc" : "snapshot.db.zst");
    if (encrypted)
      group = SyncCrypto::from_passphrase(agent::sync_crypto::read_artifact_header(file), "pass one", true);
    for (int i = 1; i < 3; ++i) {
      devices.push_back(std::make_unique<Device>(cloud, group));
      devices[i]->add_conversation("d" + std::to_string(i), "t", "2026-01-01T00:00:00Z");
    }
    settle({devices[0].get(), devices[1].get(), devices[2].get()});
    // The device whose snapshot is in the folder goes away.
    const auto writer = std::ranges::find_if(devices, [](const auto& d) {
      return d->meta("sync_published_snapshot").starts_with(d->meta("sync_version") + "\n");
    });
    ASSERT_NE(writer, devices.end());
    // Its last publish, which the others have not read, is what gets damaged.
    (*writer)->add_conversation("last", "t", "2026-01-01T00:00:00Z");
    (*writer)->engine->sync_now_manual();
    const std::string away = (*writer)->meta("device_id");
    std::unique_ptr<Device> away_device = std::move(*writer);
    devices.erase(writer);
    Device& a = *devices[0];
    Device& c = *devices[1];
    for (const bool format_field : {false, true}) {
      if (format_field && !encrypted) continue;
      SCOPED_TRACE(format_field ? "format field" : "payload byte");
      std::string bytes = read_file(file);
      if (format_field) {
        bytes[agent::sync_crypto::kArtifactMagic.size()] ^= 0x02;
      } else {
        bytes[bytes.size() - 40] ^= 0x20;
      }
      testing::write_file(file, bytes);
      const std::string tag = format_field ? "f" : "p";
      for (int i = 0; i < 3; ++i) {
        a.add_conversation("a-" + tag + std::to_string(i), "t", "2026-01-01T00:00:00Z");
        c.add_conversation("c-" + tag + std::to_string(i), "t", "2026-01-01T00:00:00Z");
      }
      for (int pass = 0; pass < 3; ++pass) {
        ASSERT_NO_THROW(a.engine->sync_now_manual());
        ASSERT_NO_THROW(c.engine->sync_now_manual());
      }
      EXPECT_EQ(a.ids("conversations"), c.ids("conversations"));
      EXPECT_TRUE(a.ids("conversations").contains("c-" + tag + "2"));
      const auto aside = names_starting(cloud, file.filename().string() + ".damaged-");
      ASSERT_FALSE(aside.empty());
      EXPECT_EQ(read_file(cloud / aside.back()), bytes);
      // The device that found it says so; the first time the file was the one the away device
      // published last.
      Device& finder = a.engine->set_aside_note().find(aside.back()) != std::string::npos ? a : c;
      const std::string note = finder.engine->set_aside_note();
      EXPECT_NE(note.find("did not open"), std::string::npos) << note;
      EXPECT_NE(note.find(aside.back()), std::string::npos) << note;
      // An encrypted file hides its version, so only a plain one tells whose it was.
      if (!encrypted) {
        EXPECT_NE(note.find("published by the device " + away), std::string::npos) << note;
        EXPECT_NE(note.find("let the device " + away + " sync once"), std::string::npos) << note;
      }
      for (const auto& name : aside) fs::remove(cloud / name);
    }

    // The device that was away comes back: it merges what replaced its snapshot and publishes what
    // it had, and once the others have merged that the note is gone.
    Device& finder = a.engine->set_aside_note().empty() ? c : a;
    if (!encrypted) {
      ASSERT_FALSE(finder.engine->set_aside_note().empty());
    }
    settle({away_device.get(), &a, &c});
    EXPECT_EQ(away_device->ids("conversations"), a.ids("conversations"));
    EXPECT_TRUE(a.ids("conversations").contains("last"));
    if (!encrypted) {
      EXPECT_EQ(finder.engine->set_aside_note(), "");
    }
  }

  // A newer program's file: its payload does not open as this format, so it stays in place and the
  // pass says what to do.
  Device a(cloud(), SyncCrypto::bootstrap_with_params("pass one", kFastArgon));
  a.add_conversation("a0", "t", "2026-01-01T00:00:00Z");
  a.engine->sync_now();
  const fs::path enc = cloud() / "snapshot.db.enc";
  Device b(cloud(), SyncCrypto::from_passphrase(agent::sync_crypto::read_artifact_header(enc), "pass one", true));
  a.add_conversation("a1", "t", "2026-01-01T00:00:00Z");
  a.engine->sync_now_manual();
  std::string newer = read_file(enc);
  newer[agent::sync_crypto::kArtifactMagic.size()] = 2;
  newer[newer.size() - 40] ^= 0x20;  // whatever a newer format holds, it is not this one's payload
  testing::write_file(enc, newer);
  try {
    b.engine->sync_now();
    ADD_FAILURE() << "a newer format was taken";
  } catch (const Error& e) {
    EXPECT_NE(e.chain().find("written by a newer version of LumaDrift"), std::string::npos) << e.chain();
    EXPECT_NE(e.chain().find("Update LumaDrift on this device"), std::string::npos);
  }
  EXPECT_EQ(read_file(enc), newer);
  EXPECT_TRUE(names_starting(cloud(), "snapshot.db.enc.damaged-").empty());
}

// A pass that runs out of disk space makes the passes after it stop at once, saying why, instead of
// copying the snapshot again every time; they go on once space is freed or the retry time is over.
TEST_F(SyncFolder, AFullDiskPausesPassesUntilSpaceIsFreed) {
  Device a(cloud());
  const auto add_rows = [&](const std::string& prefix) {
    for (int i = 0; i < 60; ++i)
      a.add_conversation(prefix + std::to_string(i), std::string(2000, 'x'), "2026-01-01T00:00:00Z");
  };
  add_rows("a");
  a.engine->sync_now();
  Device b(cloud());
  uint64_t free_space = uint64_t{1} << 30;
  b.engine->set_free_space_probe([&](const fs::path&) { return free_space; });
  sqlite::Connection& conn = b.engine->connection();
  // The database may not grow: what a full disk does to the merge's writes.
  const auto fill_disk = [&] {
    conn.exec(fmt::format("PRAGMA max_page_count = {}", conn.query_value<int64_t>("PRAGMA page_count").value_or(1)));
  };
  const auto error_of = [&] {
    try {
      b.engine->sync_now();
    } catch (const Error& e) {
      return e.chain();
    }
    return std::string("the pass succeeded");
  };
  fill_disk();
  EXPECT_NE(error_of().find("database or disk is full"), std::string::npos);
  EXPECT_TRUE(b.engine->paused_for_disk_space());
  for (uint64_t freed : {0, 8 << 20}) {
    free_space += freed;
    EXPECT_NE(error_of().find("Sync is paused: the disk is full"), std::string::npos);
  }
  conn.exec("PRAGMA max_page_count = 1073741823");
  free_space += 32 << 20;
  EXPECT_EQ(b.engine->sync_now().action, "merged");
  EXPECT_FALSE(b.engine->paused_for_disk_space());

  // Without space coming free, the retry time lets a pass try again.
  add_rows("again");
  a.engine->sync_now_manual();
  fill_disk();
  EXPECT_NE(error_of().find("database or disk is full"), std::string::npos);
  EXPECT_NE(error_of().find("Sync is paused"), std::string::npos);
  conn.exec("PRAGMA max_page_count = 1073741823");
  b.engine->set_disk_full_retry(std::chrono::seconds(0));
  EXPECT_EQ(b.engine->sync_now().action, "merged");
  EXPECT_EQ(a.ids("conversations"), b.ids("conversations"));
}

// The sync folder itself is full (a small file system of its own): the pause names that folder and
// measures it, so a pass goes on as soon as room comes free there, whatever the other folders do.
TEST_F(SyncFolder, AFullSyncFolderPausesUntilThatFolderHasRoomAndSaysWhichItIs) {
  testing::TinyFolder tiny(uint64_t{40} << 20);
  if (!tiny.available()) GTEST_SKIP() << "no user namespaces here";
  const fs::path full_cloud = tiny.path();
  Device a(full_cloud);
  std::mt19937 random(7);
  for (int i = 0; i < 40; ++i) {
    std::string title(20000, ' ');
    for (char& c : title) c = static_cast<char>('a' + random() % 26);
    a.add_conversation("c" + std::to_string(i), title, "2026-01-01T00:00:00Z");
  }
  {
    std::ofstream filler(full_cloud / "filler", std::ios::binary);
    const std::string block(1 << 20, 'f');
    for (int i = 0; i < 48 && filler; ++i) filler << block;
  }
  const auto error_of = [&] {
    try {
      a.engine->sync_now();
    } catch (const Error& e) {
      return e.chain();
    }
    return std::string("the pass succeeded");
  };
  const std::string failed = error_of();
  EXPECT_NE(failed.find(std::strerror(ENOSPC)), std::string::npos) << failed;
  ASSERT_TRUE(a.engine->paused_for_disk_space());
  const std::string paused = error_of();
  EXPECT_NE(paused.find("no room for the sync folder in " + full_cloud.string()), std::string::npos) << paused;
  EXPECT_EQ(paused.find("sync-stage"), std::string::npos) << paused;
  // Nothing half-written is left in the folder.
  for (const auto& e : fs::directory_iterator(full_cloud)) EXPECT_EQ(e.path().filename(), "filler");

  fs::remove(full_cloud / "filler");
  EXPECT_EQ(a.engine->sync_now().action, "published-initial");
  EXPECT_FALSE(a.engine->paused_for_disk_space());
  Device b(full_cloud);
  EXPECT_EQ(b.engine->sync_now().action, "merged");
  EXPECT_EQ(b.ids("conversations"), a.ids("conversations"));
}

// Anyone who can write the folder can put a real header (its key slot is public) before gigabytes
// of garbage: the artifact is read a chunk at a time and refused at the first chunk that does not
// open, holding no more than a chunk or two.
TEST_F(SyncFolder, AHugeGarbageArtifactBehindARealHeaderIsReadInBoundedMemory) {
  Device a(cloud(), SyncCrypto::bootstrap_with_params("pass one", kFastArgon));
  a.add_conversation("c-a", "t", "2026-01-01T00:00:00Z");
  a.engine->sync_now();
  const fs::path enc = cloud() / "snapshot.db.enc";
  Device b(cloud(), SyncCrypto::from_passphrase(agent::sync_crypto::read_artifact_header(enc), "pass one", true));
  b.add_conversation("mine", "keep", "2026-01-01T00:00:00Z");
  a.exec("UPDATE meta SET value = '9:x' WHERE key = 'sync_version'");
  a.engine->force_publish();
  const std::string real = read_file(enc);
  const auto header_size =
      agent::sync_crypto::ArtifactHeader::parse(std::span(reinterpret_cast<const uint8_t*>(real.data()), real.size()))
          .second;
  constexpr off_t kSize = off_t{4} << 30;
  // A first chunk length in bounds, then holes: the garbage reads as zeros without taking the disk.
  const std::string prefixes[] = {real.substr(0, header_size) + std::string("\x10\x00\x01\x00", 4),
                                  real.substr(0, header_size)};
  for (const std::string& prefix : prefixes) {
    std::ofstream(enc, std::ios::binary | std::ios::trunc) << prefix;
    ASSERT_EQ(::truncate(enc.c_str(), kSize), 0);
    EXPECT_EQ(b.engine->sync_now().action, "published-initial");
    EXPECT_LE(b.engine->last_stage_held_bytes(), 2 * (agent::sync_crypto::kMaxSealedChunk + 5));
    EXPECT_EQ(b.staged_files(), 0u);
    EXPECT_EQ(b.ids("conversations"), std::set<std::string>{"mine"});
    for (const auto& name : names_starting(cloud(), "snapshot.db.enc.damaged-")) fs::remove(cloud() / name);
  }
  fs::remove(enc);
}

// A publish while another connection keeps committing rows ships one committed state whole: the
// device that merges it gets an unbroken run of the writer's rows, every row committed before the
// publish began and none that came after it returned. Both kinds of snapshot, compressed and
// encrypted, each read back from the scratch copy in place.
TEST_F(SyncFolder, APublishBesideAWriterShipsOneCommittedStateWhole) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "compressed");
    testing::TempDbDir folder;
    const fs::path cloud = folder.path() / "cloud";
    fs::create_directories(cloud);
    std::optional<SyncCrypto> crypto;
    if (encrypted) crypto = SyncCrypto::bootstrap_with_params("pass", kFastArgon);
    Device a(cloud, std::move(crypto));
    // Enough text that the copy spans many pages and the writer's commits fall around it.
    a.add_conversation("c", "bulk", "2026-01-01T00:00:00Z");
    a.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at) "
        "SELECT 'm' || i, 'c', 'user', hex(randomblob(600)), '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z' FROM n");

    std::atomic<int> committed{0};
    std::atomic<bool> stop{false};
    std::string writer_error;
    std::thread writer([&] {
      try {
        sqlite::ConnectionOptions options;
        options.busy_timeout = std::chrono::minutes(1);
        auto conn = sqlite::Connection::open(a.dir.main_path(), options);
        for (int i = 1; !stop; ++i) {
          conn->execute(
              "INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?1, 't', "
              "'2026-01-02T00:00:00Z', '2026-01-02T00:00:00Z')",
              fmt::format("w{:06}", i));
          committed = i;
          // Paced like a user's edits: a writer that never lets go of the file starves the engine's
          // own small writes around the copy past their busy wait.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      } catch (const std::exception& e) {
        writer_error = e.what();
      }
      stop = true;
    });
    struct Join {
      std::atomic<bool>& stop;
      std::thread& thread;
      ~Join() {
        stop = true;
        thread.join();
      }
    };
    int before = 0;
    int after = 0;
    {
      const Join join{stop, writer};
      while (committed < 20 && !stop) std::this_thread::yield();
      before = committed;
      a.engine->force_publish();
      after = committed;
    }
    ASSERT_EQ(writer_error, "");

    std::optional<SyncCrypto> joined;
    if (encrypted) {
      joined = SyncCrypto::from_passphrase(agent::sync_crypto::read_artifact_header(cloud / "snapshot.db.enc"), "pass",
                                           true);
    }
    Device b(cloud, std::move(joined));
    EXPECT_EQ(b.engine->sync_now().action, "merged");
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM messages"), 3000);
    std::vector<std::string> rows;
    for (const auto& id : b.ids("conversations")) {
      if (id.starts_with("w")) rows.push_back(id);
    }
    ASSERT_GE(static_cast<int>(rows.size()), before);
    ASSERT_LE(static_cast<int>(rows.size()), after);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], fmt::format("w{:06}", i + 1));
  }
}

TEST_F(SyncFolder, ForcedPublishReportsWhetherItPublished) {
  SyncEngineSlot slot;
  EXPECT_FALSE(force_publish_in_slot(slot));
  EXPECT_FALSE(fs::exists(zst()));

  Device a(cloud());
  *slot.lock() = std::make_shared<SnapshotSyncEngine>(std::move(a.engine));
  EXPECT_TRUE(force_publish_in_slot(slot));
  EXPECT_TRUE(fs::exists(zst()));
  EXPECT_EQ(a.meta("sync_version"), "1:" + a.meta("device_id"));
  EXPECT_EQ((*slot.lock())->run_pass(), "up-to-date");

  // A publish that fails reports its error and leaves the slot usable.
  Device b(cloud() / "snapshot.db.zst" / "not-a-folder");
  *slot.lock() = std::make_shared<SnapshotSyncEngine>(std::move(b.engine));
  EXPECT_THROW(force_publish_in_slot(slot), Error);
  EXPECT_FALSE(slot.is_broken());
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
  return out;
}

// A cloud folder that refuses every write must not cost a database-sized copy per pass: the plain
// copy goes however the publish ends, in both modes.
TEST_F(SyncFolder, FailedPublishesLeaveNoCopyBehind) {
  struct Case {
    const char* name;
    bool encrypted;
    std::function<void(const fs::path&)> break_folder;
  };
  const Case cases[] = {
      {"folder is a file", false,
       [](const fs::path& c) {
         fs::remove_all(c);
         testing::write_file(c, "x");
       }},
      {"target is a folder", false,
       [](const fs::path& c) { testing::write_file(c / "snapshot.db.zst" / "keep", "x"); }},
      {"encrypted, folder is a file", true,
       [](const fs::path& c) {
         fs::remove_all(c);
         testing::write_file(c, "x");
       }},
      {"encrypted, target is a folder", true,
       [](const fs::path& c) { testing::write_file(c / "snapshot.db.enc" / "keep", "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDbDir folder;
    const fs::path cloud = folder.path() / "cloud";
    fs::create_directories(cloud);
    std::optional<SyncCrypto> crypto;
    if (c.encrypted) crypto = SyncCrypto::bootstrap_with_params("pass", kFastArgon);
    Device a(cloud, std::move(crypto));
    a.add_conversation("c1", "t", "2026-01-01T00:00:00Z");
    c.break_folder(cloud);
    for (int pass = 0; pass < 5; ++pass) EXPECT_THROW(a.engine->sync_now(), Error);
    EXPECT_THROW(a.engine->force_publish(), Error);
    for (const auto& name : names_in(a.dir.path() / "sync-stage")) {
      EXPECT_FALSE(name.starts_with("snapshot-plain-")) << name;
    }
    std::error_code ec;
    if (fs::is_directory(cloud, ec)) {
      for (const auto& name : names_in(cloud)) EXPECT_FALSE(name.starts_with("snapshot.db.tmp-")) << name;
    }
  }
}

// What a killed pass leaves in the staging folder goes at the next pass whatever its age, unless
// another process is using the folder: then only what is a day old goes.
TEST_F(SyncFolder, EachPassSweepsAbandonedStagingFiles) {
  Device a(cloud());
  a.add_conversation("c1", "t", "2026-01-01T00:00:00Z");
  a.engine->sync_now();
  const fs::path stage = a.dir.path() / "sync-stage";
  const char* leftovers[] = {"snapshot-plain-0190a1b2-0000-7000-8000-000000000000.tmp", "lumadrift-staged-999999-x.db",
                             "lumadrift-snapshot-1-y.db"};
  const auto plant = [&](int64_t age) {
    for (const char* name : leftovers) {
      testing::write_file(stage / name, "leftover");
      testing::set_age(stage / name, age);
    }
    testing::write_file(stage / "notes.txt", "not ours");
  };
  plant(0);
  EXPECT_EQ(a.engine->sync_now().action, "up-to-date");
  for (const char* name : leftovers) EXPECT_FALSE(fs::exists(stage / name)) << name;
  EXPECT_TRUE(fs::exists(stage / "notes.txt"));

  // Another process holding the folder: a fresh file may be its own work in progress.
  const int other = ::open((stage / "sync-stage.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  struct flock shared {};
  shared.l_type = F_RDLCK;
  ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &shared), 0);
  plant(60);
  a.add_conversation("c2", "t", "2026-01-01T00:00:00Z");
  EXPECT_EQ(a.engine->sync_now_manual().action, "flushed");
  for (const char* name : leftovers) EXPECT_TRUE(fs::exists(stage / name)) << name;
  plant(86400);
  a.engine->sync_now_manual();
  for (const char* name : leftovers) EXPECT_FALSE(fs::exists(stage / name)) << name;
  ::close(other);
}

// A cloud temporary artifact a day old is abandoned (a publish writes its temporary file in one go);
// only names this program makes are touched.
TEST_F(SyncFolder, PassesRemoveOnlyOldTemporaryArtifactsOfThisProgram) {
  Device a(cloud());
  a.add_conversation("c1", "t", "2026-01-01T00:00:00Z");
  a.engine->sync_now();
  const std::string ours = "snapshot.db.tmp-" + uuid_v7();
  const struct {
    std::string name;
    int64_t age;
    bool removed;
  } files[] = {
      {ours, 86400, true},
      {"snapshot.db.tmp-" + uuid_v7(), 3600, false},
      {"snapshot.db.tmp-not-a-uuid", 90000, false},
      {"snapshot.db.tmp-0190a1b2-0000-4000-8000-000000000000", 90000, false},
      {"other.db.tmp-" + uuid_v7(), 90000, false},
      {"photo.jpg", 90000, false},
  };
  for (const auto& f : files) {
    testing::write_file(cloud() / f.name, "partial");
    testing::set_age(cloud() / f.name, f.age);
  }
  a.engine->sync_now();
  for (const auto& f : files) EXPECT_EQ(fs::exists(cloud() / f.name), !f.removed) << f.name;
}

// A child process publishes in a loop, inserting and committing a row before each publish and
// reporting each committed id through a pipe; it is killed with SIGKILL at random points. The folder
// must never hold a torn snapshot, and every reported row must be in the database.
TEST_F(SyncFolder, KilledPublisherNeverTearsTheSnapshotNorLosesACommittedRow) {
  testing::TempDbDir data;
  { Database::open(data.main_path()); }
  std::mt19937 rng(12345);
  std::set<std::string> committed;
  for (int round = 0; round < 8; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      try {
        auto conn = sqlite::Connection::open(data.main_path());
        auto engine = SyncEngine::create(data.main_path(), cloud(), data.path() / "sync-stage", std::nullopt);
        for (int i = 0;; ++i) {
          const std::string id = "k" + std::to_string(round) + "-" + std::to_string(i);
          conn->execute(
              "INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?1, 't', "
              "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
              id);
          const std::string line = id + "\n";
          if (::write(fds[1], line.data(), line.size()) < 0) ::_exit(3);
          engine->force_publish();
        }
      } catch (...) {
        ::_exit(2);
      }
    }
    ::close(fds[1]);
    // The kill lands at a random point of the publishing, not of the child's start-up, which a busy
    // machine can stretch past the whole window: the clock starts at the child's first committed row.
    std::string reported;
    char buf[4096];
    pollfd first{fds[0], POLLIN, 0};
    if (::poll(&first, 1, 30'000) == 1) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n > 0) reported.append(buf, static_cast<size_t>(n));
    }
    ::usleep(std::uniform_int_distribution<int>(20'000, 250'000)(rng));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the publisher stopped on its own: " << status;
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) reported.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    for (size_t at = 0, nl; (nl = reported.find('\n', at)) != std::string::npos; at = nl + 1) {
      committed.insert(reported.substr(at, nl - at));
    }

    auto conn = sqlite::Connection::open(data.main_path());
    for (const auto& id : committed) {
      EXPECT_EQ(conn->query_value<int64_t>("SELECT COUNT(*) FROM conversations WHERE id = ?1", id), 1) << id;
    }
    if (fs::exists(zst())) {
      const fs::path out = data.path() / "check.db";
      ASSERT_NO_THROW(agent::sync::zstd_decompress_file(zst(), out, uint64_t{1} << 32)) << "round " << round;
      auto snap = sqlite::Connection::open(out.string());
      EXPECT_EQ(snap->query_value<std::string>("PRAGMA integrity_check"), "ok");
      fs::remove(out);
    }
    for (const auto& e : fs::directory_iterator(cloud())) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "snapshot.db.zst" || name.starts_with("snapshot.db.tmp-")) << name;
    }
  }
  EXPECT_FALSE(committed.empty());
  // The next pass clears every killed publish's copies and its temporaries in the cloud folder, young
  // as they are: their writer is gone.
  auto engine = SyncEngine::create(data.main_path(), cloud(), data.path() / "sync-stage", std::nullopt);
  engine->sync_now();
  EXPECT_EQ(names_in(cloud()), std::set<std::string>{"snapshot.db.zst"});
  EXPECT_EQ(names_in(data.path() / "sync-stage"), std::set<std::string>{"sync-stage.lock"});
}

// A long run of two devices over one folder: each round one device writes rows of random sizes (so
// the snapshots end anywhere against the readers' buffers), and now and then a publisher of that
// device's database is killed part-way, and now and then the published payload is damaged. No pass may
// fail but a reader's while the payload is damaged, and at the end both devices hold every row.
// Bounded and repeatable by its seed; LUMADRIFT_SYNC_SOAK_ROUNDS runs it longer.
class SyncSoak : public SyncFolder {
 protected:
  void soak(bool encrypted);
};

void SyncSoak::soak(bool encrypted) {
  const fs::path cloud = this->cloud();
  int rounds = 60;
  if (const char* env = std::getenv("LUMADRIFT_SYNC_SOAK_ROUNDS")) rounds = std::max(1, std::atoi(env));
  std::mt19937 rng(20261219);
  std::optional<SyncCrypto> group;
  if (encrypted) group = SyncCrypto::bootstrap_with_params("soak", kFastArgon);
  Device a(cloud, group);
  if (encrypted) {
    a.engine->sync_now();
    group =
        SyncCrypto::from_passphrase(agent::sync_crypto::read_artifact_header(cloud / "snapshot.db.enc"), "soak", true);
  }
  Device b(cloud, group);
  Device* devices[] = {&a, &b};
  std::set<std::string> written;
  int failed_passes = 0;
  int damaged_payloads = 0;
  const auto pass = [&](Device& d) {
    try {
      d.engine->sync_now_manual();
    } catch (const std::exception& e) {
      ++failed_passes;
      ADD_FAILURE() << "pass failed: " << e.what();
    }
  };
  const fs::path published = cloud / (encrypted ? "snapshot.db.enc" : "snapshot.db.zst");
  // A byte of the payload flipped behind an intact header: the reader's pass fails, the writer's next
  // pass publishes again, and from then on every pass must succeed.
  const auto damage_and_heal = [&] {
    std::string bytes = testing::read_file(published);
    if (bytes.size() < 200) return;
    bytes[bytes.size() - 1 - rng() % 100] ^= 0x10;
    testing::write_file(published, bytes);
    ++damaged_payloads;
    for (int i = 0; i < 2; ++i) {
      for (Device* d : devices) {
        try {
          d->engine->sync_now_manual();
        } catch (const std::exception&) {
          // The reader is told until the writer has published again.
        }
      }
    }
  };
  for (int round = 0; round < rounds; ++round) {
    Device& d = *devices[rng() % 2];
    const int rows = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < rows; ++i) {
      const std::string id = "r" + std::to_string(round) + "-" + std::to_string(i);
      d.exec("INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('" + id + "', '" +
             std::string(rng() % 6000, 'x') + "', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
      written.insert(id);
    }
    if (rng() % 5 == 0) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        try {
          auto engine = SyncEngine::create(d.dir.main_path(), cloud, d.dir.path() / "sync-stage", d.engine->crypto());
          for (;;) engine->force_publish();
        } catch (...) {
          ::_exit(2);
        }
      }
      ::usleep(std::uniform_int_distribution<int>(1'000, 80'000)(rng));
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
    }
    pass(d);
    pass(*devices[rng() % 2]);
    if (rng() % 6 == 0) damage_and_heal();
  }
  settle({&a, &b});
  EXPECT_EQ(failed_passes, 0);
  EXPECT_GT(damaged_payloads, 0);
  // The killed publishers' temporaries went at their device's next pass.
  EXPECT_EQ(names_in(cloud), std::set<std::string>{published.filename().string()});
  for (Device* d : devices) {
    EXPECT_EQ(d->ids("conversations"), written);
    EXPECT_EQ(d->count("SELECT COUNT(*) FROM conversations"), static_cast<int64_t>(written.size()));
    EXPECT_EQ(d->staged_files(), 0u);
  }
}

TEST_F(SyncSoak, TwoDevicesThroughRandomSizesAndKilledPublishers) { soak(false); }
TEST_F(SyncSoak, TwoEncryptedDevicesThroughRandomSizesAndKilledPublishers) { soak(true); }

}  // namespace
}  // namespace lumadrift::app
