#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/src/db/conversations.h"
#include "app/src/db/db_log.h"
#include "app/src/db/messages.h"
#include "app/src/db/schema/schema_dump.h"
#include "app/src/db/testing/db_log_lines.h"
#include "app/src/db/testing/store_fixture.h"
#include "app/src/search/fts.h"
#include "app/src/search/rebuild/fts_rebuild.h"
#include "platform/base/error.h"
#include "platform/sqlite/busy_wait.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LogLines;
using testing::StoreTest;

class FtsTest : public StoreTest {
 protected:
  std::vector<std::string> hits(std::string_view query, int64_t limit = 20, int64_t offset = 0) {
    std::vector<std::string> out;
    for (const auto& r : db::search_messages(db, query, limit, offset)) {
      out.push_back(value("SELECT content FROM messages WHERE id = ?", r.message_id).value_or("?"));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> titles(std::string_view query, int64_t limit = 5) {
    std::vector<std::string> out;
    for (const auto& r : db::search_conversations(db, query, limit)) out.push_back(r.title);
    return out;
  }
  void set_marker(const std::string& v) {
    exec("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('fts_backfilled', ?, 'now')", v);
  }
};

TEST(FtsQuery, UserTextNeverBecomesQuerySyntax) {
  EXPECT_EQ(fts_match_expression(searchable_query_words("hello , world")), R"("hello" "world")");
  EXPECT_EQ(fts_match_expression(searchable_query_words(R"(say "hi" NEAR ( a )")), R"("say" """hi""" "NEAR" "a")");
  EXPECT_TRUE(searchable_query_words(" + - * ( ) : ^ \" ").empty());
  EXPECT_THAT(searchable_query_words("日本 語 42"), ElementsAre("日本", "語", "42"));
  EXPECT_EQ(clamp_search_limit(0), 20);
  EXPECT_EQ(clamp_search_limit(-7), 20);
  EXPECT_EQ(clamp_search_limit(5), 5);
  EXPECT_EQ(clamp_search_limit(1'000'000), 1000);
}

TEST(FtsRebuildPause, EveryWriterThatWaitedThroughAStepPollsWithinThePause) {
  // A writer's busy wait as the store's connections run it (sqlite::busy_pause). Whenever during a
  // step it began waiting, one of its polls must fall in the pause that follows, even when that poll
  // wakes up 10 ms late.
  using std::chrono::microseconds;
  for (int held = 0; held <= 400; held += 2) {
    const auto pause = db::writers_pause(std::chrono::milliseconds(held));
    for (int began = 0; began <= held; ++began) {
      microseconds poll{std::chrono::milliseconds(began)};
      microseconds waited{0};
      for (int attempt = 0; poll < std::chrono::milliseconds(held); ++attempt) {
        const auto sleep = sqlite::busy_pause(attempt, waited, std::chrono::seconds(5));
        poll += sleep;
        waited += sleep;
      }
      ASSERT_LE(poll + std::chrono::milliseconds(10), std::chrono::milliseconds(held) + pause)
          << "step of " << held << " ms, writer waiting from " << began << " ms";
    }
  }
  // No longer than the longest sleep needs: every pause is time the rebuild does not index.
  EXPECT_LE(db::writers_pause(std::chrono::milliseconds(90)).count(), 11);
  EXPECT_LE(db::writers_pause(std::chrono::seconds(2)).count(), 20);
}

TEST_F(FtsTest, BackfillRebuildsOnceAndRecordsItLast) {
  const auto c = conversation();
  message(c, "alpha beta");
  message(c, "");
  const auto dead = message(c, "gamma");
  models::CreateMessageRequest loose;
  loose.sender_type = "user";
  loose.content = "loose words";
  db::create_message(db, loose);
  exec("UPDATE messages SET deleted_at = 'now' WHERE id = ?", dead.id);
  exec("DELETE FROM messages_fts");
  exec("INSERT INTO messages_fts (content, message_id, conversation_id) VALUES ('stale', 'gone', '')");

  LogLines log;
  db::backfill_fts(db);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE content = ''"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE conversation_id = ''"), 1);
  EXPECT_EQ(value("SELECT value FROM settings WHERE key = 'fts_backfilled'"), "1");
  EXPECT_THAT(log.matching("FTS backfill"), ElementsAre("FTS backfill completed for 3 messages"));

  exec("DELETE FROM messages_fts");
  db::backfill_fts(db);  // marked: nothing happens
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts"), 0);
  EXPECT_EQ(log.matching("FTS backfill").size(), 1u);

  for (const std::string marker : {"true", "0", " 1"}) {
    set_marker(marker);
    db::backfill_fts(db);
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts"), 3) << marker;
    EXPECT_EQ(value("SELECT value FROM settings WHERE key = 'fts_backfilled'"), "1");
  }
}

TEST_F(FtsTest, LargeRebuildKeepsEachIndexRowWithItsMessage) {
  // Enough rows for the segmenter to run on several threads: every row must still carry its own
  // message's words.
  const auto c = conversation();
  {
    auto conn = db.main().acquire();
    sqlite::Transaction tx(*conn);
    for (int i = 0; i < 5000; ++i) {
      conn->execute(
          "INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES (?, ?, "
          "'user', ?, 'now')",
          fmt::format("m-{}", i), c, fmt::format("common token{} 编号{}", i, i));
    }
    tx.commit();
  }
  db::backfill_fts(db);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts"), 5000);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts f JOIN messages m ON m.id = f.message_id WHERE f.content NOT "
                  "LIKE '%token' || substr(m.id, 3) || '%'"),
            0);
  const auto found = db::search_messages(db, "token4321", 20, 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message_id, "m-4321");
}

// Messages written straight into the table, without index rows, as a store laid by an older version.
void insert_unindexed(const Database& db, const std::string& conversation, int n, std::string_view words) {
  auto conn = db.main().acquire();
  sqlite::Transaction tx(*conn);
  for (int i = 0; i < n; ++i) {
    conn->execute(
        "INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES (?, ?, 'user', ?, 'now')",
        fmt::format("u-{}", i), conversation, fmt::format("{} n{}", words, i));
  }
  tx.commit();
}

TEST_F(FtsTest, ARebuildInStepsIndexesEachLiveMessageOnceWhileWritersGoOn) {
  const auto c = conversation();
  for (int i = 0; i < 20; ++i) message(c, fmt::format("indexed n{}", i));
  exec("INSERT INTO messages_fts (content, message_id, conversation_id) VALUES ('stale', 'gone', '')");
  insert_unindexed(db, c, 30, "old");
  std::string written;
  int batches = 0;
  db::FtsRebuildOptions options;
  options.batch = 8;
  options.steps_per_transaction = 1;
  options.after_batch = [&] {
    if (++batches != 1) return;
    // While the old index is being emptied: a new message (indexed by its writer), a message not
    // reached yet deleted, and the repair pass after a sync merge, which must leave the rows not
    // reached to the rebuild.
    written = message(c, "fresh").id;
    exec("UPDATE messages SET deleted_at = 'now' WHERE id = 'u-20'");
    db::sync_fts_incremental(db);
  };
  LogLines log;
  {
    db::FtsRebuild rebuild(db);
    rebuild.run(options);
  }
  EXPECT_GT(batches, 9);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages m WHERE m.deleted_at IS NULL AND (SELECT COUNT(*) FROM messages_fts f "
                  "WHERE f.message_id = m.id) <> 1"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts"), 50);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE message_id IN ('u-20', 'gone')"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE message_id = ?", written), 1);
  EXPECT_THAT(hits("fresh"), ElementsAre("fresh"));
  EXPECT_EQ(value("SELECT value FROM settings WHERE key = 'fts_backfilled'"), "1");
  EXPECT_THAT(log.matching("FTS backfill"), ElementsAre("FTS backfill completed for 49 messages"));
  EXPECT_FALSE(db::fts_backfill_pending(db));
}

TEST_F(FtsTest, ARebuildStoppedWithTheOldIndexSetAsideEmptiesItAtTheNextStart) {
  const auto c = conversation();
  for (int i = 0; i < 20; ++i) message(c, fmt::format("indexed n{}", i));
  insert_unindexed(db, c, 300, "old");
  db::backfill_fts(db);
  const auto schema = [&] {
    auto conn = db.main().acquire();
    return dump_schema(*conn);
  };
  const std::string before = schema();
  const auto deletion_settings = [&] {
    // Every connection of the pool at once: the rebuild's is among them.
    std::vector<sqlite::PooledConnection> held;
    std::multiset<int64_t> settings;
    for (int i = 0; i < 5; ++i) {
      held.push_back(db.main().acquire());
      settings.insert(held.back()->query_value<int64_t>("PRAGMA secure_delete").value_or(-1));
    }
    return settings;
  };
  const auto settings_before = deletion_settings();
  const auto retired = [&] {
    return count("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'messages_fts_retired%'");
  };

  set_marker("0");
  db::FtsRebuildOptions options;
  options.batch = 8;
  options.after_batch = [] { throw std::runtime_error("stopped"); };
  {
    db::FtsRebuild rebuild(db);
    EXPECT_THROW(rebuild.run(options), std::runtime_error);
  }
  ASSERT_EQ(retired(), 6);
  EXPECT_TRUE(db::fts_backfill_pending(db));

  // The next rebuild empties it in short transactions, writers getting the lock between them: its
  // texts at once, as a whole table, then its pages a batch at a time.
  int batches_while_retired = 0;
  int64_t texts_after_the_first = -1;
  options.after_batch = [&] {
    if (retired() > 0 && batches_while_retired++ == 0) {
      texts_after_the_first = count("SELECT COUNT(*) FROM messages_fts_retired_content");
    }
    message(c, "written meanwhile");
  };
  {
    db::FtsRebuild rebuild(db);
    rebuild.run(options);
  }
  EXPECT_EQ(texts_after_the_first, 0);
  EXPECT_GE(batches_while_retired, 2);
  EXPECT_EQ(retired(), 0);
  EXPECT_EQ(schema(), before);
  EXPECT_EQ(deletion_settings(), settings_before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages m WHERE m.deleted_at IS NULL AND (SELECT COUNT(*) FROM messages_fts f "
                  "WHERE f.message_id = m.id) <> 1"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts"), count("SELECT COUNT(*) FROM messages"));
  exec("INSERT INTO messages_fts(messages_fts, rank) VALUES ('integrity-check', 1)");
  EXPECT_EQ(hits("old", 1000).size(), 300u);
  EXPECT_FALSE(db::fts_backfill_pending(db));
}

TEST_F(FtsTest, ARebuildSegmentsWithTheLockFreeAndIndexesEachRowAsItIsAtItsStep) {
  const auto c = conversation();
  insert_unindexed(db, c, 48, "old");
  db::FtsRebuildOptions options;
  options.batch = 16;
  options.steps_per_transaction = 1;
  options.collect_postings = false;
  int steps = 0;
  std::vector<std::string> refused;
  options.while_segmenting = [&] {
    // A writer that does not wait at all still gets the lock while a batch is segmented. The first
    // one changes a row of the first batch and deletes another: the step must index what they are now.
    auto conn = db.main().acquire();
    conn->set_busy_timeout(std::chrono::milliseconds(0));
    try {
      sqlite::Transaction tx(*conn, sqlite::Transaction::Mode::Immediate);
      conn->execute("UPDATE conversations SET title = ? WHERE id = ?", fmt::format("step {}", ++steps), c);
      if (steps == 1) {
        conn->execute("UPDATE messages SET content = 'changed' WHERE id = 'u-0'");
        conn->execute("UPDATE messages SET deleted_at = 'now' WHERE id = 'u-1'");
      }
      tx.commit();
    } catch (const Error& e) {
      refused.push_back(e.what());
    }
    conn->set_busy_timeout(std::chrono::milliseconds(5000));
  };
  {
    db::FtsRebuild rebuild(db);
    rebuild.run(options);
  }
  EXPECT_THAT(refused, ElementsAre());
  EXPECT_GE(steps, 4);
  EXPECT_THAT(hits("changed"), ElementsAre("changed"));
  EXPECT_THAT(hits("n0"), ElementsAre());
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts"), 47);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE message_id = 'u-1'"), 0);
}

TEST_F(FtsTest, ARebuildsStepsCommitWithoutMergingAndItsOwnBitesLeaveTheIndexMerged) {
  // FTS5 merges its segments in the commit of whatever wrote them, work that grows with the index:
  // the rebuild's steps must not, and its own merging must leave no level with four segments or more.
  const auto c = conversation();
  insert_unindexed(db, c, 400, "common");
  // During the rebuild FTS5 also holds a transaction's pending terms in memory, to write them as one
  // segment; after it, its own default again.
  const auto settings = [&] {
    return std::pair(value("SELECT v FROM messages_fts_config WHERE k = 'automerge'"),
                     value("SELECT v FROM messages_fts_config WHERE k = 'hashsize'"));
  };
  using Settings = std::pair<std::optional<std::string>, std::optional<std::string>>;
  const Settings rebuilding{"0", "33554432"};
  const Settings after{"4", "1048576"};
  db::FtsRebuildOptions options;
  options.batch = 8;
  options.steps_per_transaction = 1;
  options.collect_postings = false;
  std::set<Settings> during;
  options.while_segmenting = [&] { during.insert(settings()); };
  {
    db::FtsRebuild rebuild(db);
    rebuild.run(options);
  }
  EXPECT_THAT(during, ElementsAre(rebuilding));
  EXPECT_EQ(settings(), after);
  // 50 steps wrote 50 segments; merged four at a time they are a handful.
  EXPECT_LE(count("SELECT COUNT(DISTINCT segid) FROM messages_fts_idx"), 12);
  exec("INSERT INTO messages_fts(messages_fts, rank) VALUES ('integrity-check', 1)");
  EXPECT_EQ(hits("common", 1000).size(), 400u);

  // A rebuild that fails midway, between its transactions or inside one, leaves the index merging
  // as its writers commit and flushing its terms as before.
  for (const bool inside : {false, true}) {
    set_marker("0");
    options.steps_per_transaction = 8;
    options.while_segmenting = {};
    options.while_locked = {};
    (inside ? options.while_locked : options.while_segmenting) = [] { throw std::runtime_error("stopped"); };
    {
      db::FtsRebuild rebuild(db);
      EXPECT_THROW(rebuild.run(options), std::runtime_error);
    }
    EXPECT_EQ(settings(), after) << inside;
  }
}

TEST_F(FtsTest, ARebuildsTransactionTakesFurtherStepsUntilAnotherConnectionWaitsForTheLock) {
  const auto c = conversation();
  insert_unindexed(db, c, 400, "common");
  auto watcher = db.main().acquire();
  db::FtsRebuildOptions options;
  options.batch = 8;
  options.yield_to_writers = true;
  // The steps done at each commit of the indexing.
  int steps = 0;
  std::vector<int> commits;
  std::jthread writer;
  options.after_batch = [&] {
    if (writer.joinable()) writer.join();
    if (steps > 0) commits.push_back(steps);
  };
  const auto rebuild = [&](int waiting_from_step) {
    steps = 0;
    commits.clear();
    options.while_locked = [&, waiting_from_step] {
      if (++steps != waiting_from_step) return;
      // A writer that must wait for the lock: the transaction ends with this step.
      const uint64_t before = watcher->lock_waits();
      writer = std::jthread([&] { message(c, "written while the rebuild held the lock"); });
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (watcher->lock_waits() == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_GT(watcher->lock_waits(), before) << "the writer never waited";
    };
    set_marker("0");
    db::FtsRebuild(db).run(options);
  };

  // 400 rows in steps of 8: 51 steps (the last finds none), 8 to a transaction.
  rebuild(-1);
  EXPECT_THAT(commits, ElementsAre(8, 16, 24, 32, 40, 48, 51));
  const auto common = hits("common", 1000);
  EXPECT_EQ(common.size(), 400u);

  rebuild(3);
  EXPECT_THAT(commits, ElementsAre(3, 11, 19, 27, 35, 43, 51));
  EXPECT_THAT(hits("written"), ElementsAre("written while the rebuild held the lock"));
  EXPECT_EQ(hits("common", 1000), common);
  exec("INSERT INTO messages_fts(messages_fts, rank) VALUES ('integrity-check', 1)");
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts"), 401);
}

TEST_F(FtsTest, SearchesDuringARebuildAnswerFromTheRowsIndexedSoFarAndSaySo) {
  const auto c = conversation();
  insert_unindexed(db, c, 300, "common");
  EXPECT_TRUE(db::fts_index_partial(db));  // the rebuild is due
  db::FtsRebuildOptions options;
  options.batch = 10;
  options.steps_per_transaction = 1;
  // After each committed transaction, a search answers at once from the rows indexed so far.
  std::vector<size_t> during;
  bool partial_during = true;
  {
    db::FtsRebuild rebuild(db);
    options.after_batch = [&] {
      during.push_back(db::search_messages(db, "common", 1000, 0).size());
      partial_during = partial_during && db::fts_index_partial(db);
    };
    rebuild.run(options);
  }
  EXPECT_TRUE(partial_during);
  EXPECT_TRUE(std::any_of(during.begin(), during.end(), [](size_t n) { return n > 0 && n < 300; }))
      << ::testing::PrintToString(during);
  EXPECT_FALSE(db::fts_index_partial(db));
  EXPECT_EQ(db::search_messages(db, "common", 1000, 0).size(), 300u);
}

TEST_F(FtsTest, ARebuildStoppedMidwayGoesOnFromItsLastCommittedStep) {
  const auto c = conversation();
  insert_unindexed(db, c, 300, "common");
  db::FtsRebuildOptions options;
  options.batch = 10;
  options.steps_per_transaction = 1;
  struct Stopped {};
  int steps = 0;
  options.while_locked = [&] { ++steps; };
  options.after_batch = [&] {
    if (steps == 12) throw Stopped{};  // as if the program ended here
  };
  EXPECT_THROW(db::FtsRebuild(db).run(options), Stopped);
  EXPECT_TRUE(db::fts_backfill_pending(db));
  const int64_t indexed_before = count("SELECT COUNT(*) FROM messages_fts");
  EXPECT_EQ(indexed_before, 120);

  // The next start indexes the rest only: 18 steps of 10 and the closing one, not 31 again.
  steps = 0;
  options.after_batch = nullptr;
  db::FtsRebuild(db).run(options);
  EXPECT_EQ(steps, 19);
  EXPECT_FALSE(db::fts_backfill_pending(db));
  EXPECT_EQ(count("SELECT COUNT(*) FROM fts_rebuild_progress"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts"), 300);
  exec("INSERT INTO messages_fts(messages_fts, rank) VALUES ('integrity-check', 1)");
  EXPECT_EQ(db::search_messages(db, "common", 1000, 0).size(), 300u);
}

TEST_F(FtsTest, IncrementalPassRepairsTheDifferenceOnly) {
  const auto c = conversation();
  const auto a = message(c, "alpha");
  const auto b = message(c, "beta");
  LogLines log;
  db::sync_fts_incremental(db);  // consistent: nothing to do, nothing logged
  EXPECT_TRUE(log.matching("FTS incremental").empty());

  // As after a sync merge: one message deleted elsewhere, one arrived without an index row, one
  // index row lost by an interrupted deletion.
  exec("UPDATE messages SET deleted_at = 'now' WHERE id = ?", a.id);
  exec(
      "INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES ('synced', ?, 'user', "
      "'gamma', 'now')",
      c);
  exec("DELETE FROM messages_fts WHERE message_id = ?", b.id);
  db::sync_fts_incremental(db);
  EXPECT_THAT(log.matching("FTS incremental"), ElementsAre("FTS incremental sync indexed 2 messages"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE message_id = ?", a.id), 0);
  EXPECT_THAT(hits("gamma"), ElementsAre("gamma"));
  EXPECT_THAT(hits("beta"), ElementsAre("beta"));
}

TEST_F(FtsTest, AFailedIncrementalPassLeavesTheIndexAsItWas) {
  const auto c = conversation();
  const auto a = message(c, "alpha");
  exec("UPDATE messages SET deleted_at = 'now' WHERE id = ?", a.id);  // its index row is now stale
  // A live row that cannot be read (no id) fails the pass after the stale row was deleted.
  exec(
      "INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES (NULL, ?, 'user', 'x', "
      "'now')",
      c);
  EXPECT_THROW(db::sync_fts_incremental(db), Error);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE message_id = ?", a.id), 1);
}

TEST_F(FtsTest, PunctuationAndOperatorsInTheQueryAreSearchedAsText) {
  const auto c = conversation();
  for (const char* text : {"hello, world", "C++ templates", "don't panic", "say \"hi\" to NEAR friends",
                           "a OR b and more", "plain words"}) {
    message(c, text);
  }
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"hello, world", {"hello, world"}},
      {"C++", {"C++ templates"}},
      {"don't", {"don't panic"}},
      {"\"hi", {"say \"hi\" to NEAR friends"}},
      {"NEAR(", {"say \"hi\" to NEAR friends"}},
      {"OR", {"a OR b and more"}},
      {"words -plain", {"plain words"}},
      {"*", {}},
      {"content: hello", {}},
      {"^hello", {"hello, world"}},
      {"   ", {}},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_THAT(hits(query), ::testing::ContainerEq(expected)) << query;
  }
}

TEST_F(FtsTest, SearchSkipsDeletedRowsPagesAndHighlights) {
  const auto c = conversation("Kept");
  const auto gone = conversation("Gone");
  for (int i = 0; i < 25; ++i) message(c, "needle number " + std::to_string(i));
  message(gone, "needle in a deleted conversation");
  db::delete_conversation(db, gone);
  // A message whose conversation row does not exist at all is still found, without a title.
  exec(
      "INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES ('orphan', NULL, 'user', "
      "'needle orphan', 'now')");
  db::sync_fts_incremental(db);

  EXPECT_EQ(db::search_messages(db, "needle", 0, 0).size(), 20u);
  EXPECT_EQ(db::search_messages(db, "needle", -1, 0).size(), 20u);
  EXPECT_EQ(db::search_messages(db, "needle", 5, 0).size(), 5u);
  EXPECT_EQ(db::search_messages(db, "needle", 100, 0).size(), 26u);
  EXPECT_EQ(db::search_messages(db, "needle", 100, 20).size(), 6u);
  EXPECT_TRUE(db::search_messages(db, "needle", 100, 500).empty());
  EXPECT_TRUE(db::search_messages(db, "nothing-matches-this", 20, 0).empty());

  const auto orphan = db::search_messages(db, "orphan", 20, 0);
  ASSERT_EQ(orphan.size(), 1u);
  EXPECT_EQ(orphan[0].conversation_id, "");
  EXPECT_FALSE(orphan[0].conversation_title);
  const auto kept = db::search_messages(db, "number 7", 20, 0);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].conversation_title, "Kept");
  EXPECT_THAT(kept[0].content_snippet, HasSubstr("<mark>"));
}

// Best first (a shorter message with the word scores higher), and stale index rows that outrank every
// live one (their message or conversation deleted without the repair pass) neither leave a page short
// nor shift the pages after it.
TEST_F(FtsTest, PagesAreRankedBestFirstPastStaleIndexRows) {
  const auto c = conversation("Kept");
  const auto gone = conversation("Gone");
  std::vector<std::string> live;
  std::string text = "needle";
  for (int i = 0; i < 12; ++i) {
    text += " w" + std::to_string(i);
    live.push_back(text);
  }
  // Stored longest first, so that the order found is not the order of insertion.
  for (auto it = live.rbegin(); it != live.rend(); ++it) message(c, *it);
  for (int i = 0; i < 8; ++i) message(c, "needle");
  message(gone, "needle");
  exec("UPDATE messages SET deleted_at = 'now' WHERE content = 'needle' AND conversation_id = ?", c);
  exec("UPDATE conversations SET deleted_at = 'now' WHERE id = ?", gone);

  const auto ordered = [&](int64_t limit, int64_t offset) {
    std::vector<std::string> out;
    for (const auto& r : db::search_messages(db, "needle", limit, offset)) {
      out.push_back(value("SELECT content FROM messages WHERE id = ?", r.message_id).value_or("?"));
    }
    return out;
  };
  EXPECT_EQ(ordered(100, 0), live);
  std::vector<std::string> paged;
  for (int64_t offset = 0; offset < 15; offset += 5) {
    const auto page = ordered(5, offset);
    EXPECT_EQ(page.size(), offset < 10 ? 5u : 2u) << offset;
    paged.insert(paged.end(), page.begin(), page.end());
  }
  EXPECT_EQ(paged, live);
  EXPECT_TRUE(ordered(5, 12).empty());
}

TEST_F(FtsTest, TitleSearchIsALikeFilterOnTheTypedText) {
  conversation("Plan notes");
  conversation("my plan");
  conversation("abc");
  conversation("__translation__");
  const auto gone = conversation("planned but deleted");
  db::delete_conversation(db, gone);
  EXPECT_THAT(titles(" plan "), ElementsAre("my plan", "Plan notes"));
  EXPECT_THAT(titles("a_c"), ElementsAre("abc"));
  EXPECT_THAT(titles("__trans"), ElementsAre("__translation__"));
  EXPECT_THAT(titles("plan", 1), ElementsAre("my plan"));
  EXPECT_TRUE(titles(" \t").empty());
  // Unicode white space is trimmed too: a pasted no-break or ideographic space finds the same titles.
  EXPECT_THAT(titles("\u3000plan\u00a0"), ElementsAre("my plan", "Plan notes"));
  EXPECT_TRUE(titles("\u3000\u2003").empty());
}

}  // namespace
}  // namespace lumadrift::app
