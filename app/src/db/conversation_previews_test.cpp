// The stored previews against the previews computed from the messages: after every kind of write
// to conversations and messages, the listing's text is the same with the stored rows as without
// them, and the rows the triggers left are the rows a fresh fill makes.

#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/src/db/conversations.h"
#include "app/src/db/fork.h"
#include "app/src/db/messages.h"
#include "app/src/db/schema/conversation_previews.h"
#include "app/src/db/schema/migrations.h"
#include "app/src/db/schema/schema.h"
#include "app/src/db/testing/store_fixture.h"
#include "app/src/db/testing/temp_db_dir.h"
#include "platform/base/error.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"
#include <nlohmann/json.hpp>

namespace lumadrift::app {
namespace {

using testing::StoreTest;

class ConversationPreviewsTest : public StoreTest {
 protected:
  std::string listing() {
    std::string text;
    db::write_conversation_list_json(db, text);
    return text;
  }
  std::string stored_rows() {
    std::string rows;
    auto c = db.main().acquire();
    auto st = c->query("SELECT conversation_id, content FROM conversation_previews ORDER BY conversation_id");
    while (st.step()) rows += fmt::format("{}={}\n", st.get<std::string>(0), st.get<std::string>(1));
    return rows;
  }
  // Lists with the stored rows, then with none (every preview computed from the messages), then
  // fills them afresh and checks they are the rows the triggers had kept.
  void expect_stored_previews_agree(const std::string& when) {
    const std::string with_rows = listing();
    const std::string kept = stored_rows();
    exec("DELETE FROM conversation_previews");
    EXPECT_EQ(with_rows, listing()) << when;
    auto c = db.main().acquire();
    create_conversation_previews(*c);
    EXPECT_EQ(kept, stored_rows()) << when;
  }
  std::vector<std::string> live_messages(const std::string& conversation_id) {
    std::vector<std::string> ids;
    auto c = db.main().acquire();
    auto st = c->query("SELECT id FROM messages WHERE conversation_id = ? AND deleted_at IS NULL ORDER BY rowid",
                       conversation_id);
    while (st.step()) ids.push_back(st.get<std::string>(0));
    return ids;
  }
};

// Random writes of every kind the program makes, and some only a sync merge or a damaged file
// makes, checked every few steps.
TEST_F(ConversationPreviewsTest, StoredPreviewsListAsTheComputedOnesAfterEveryKindOfWrite) {
  std::mt19937 rng(20261231);
  std::vector<std::string> conversations;
  for (int i = 0; i < 6; ++i) conversations.push_back(conversation(fmt::format("chat {}", i)));
  conversation("never written");
  const auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  int messages_made = 0;
  for (int step = 0; step < 400; ++step) {
    const std::string c = pick(conversations);
    const std::vector<std::string> live = live_messages(c);
    try {
      switch (rng() % 14) {
        case 0:
        case 1:
        case 2:  // a send under the active leaf; sometimes a message of attachments only
          message(c, rng() % 5 == 0 ? "" : fmt::format("text {}", ++messages_made));
          break;
        case 3:  // a regeneration: a sibling of a live message
          if (!live.empty()) {
            const auto parent = db::get_message(db, pick(live))->parent_id;
            message(c, fmt::format("sibling {}", ++messages_made), parent.value_or(""), "assistant");
          }
          break;
        case 4:  // switching branches
          if (!live.empty()) db::set_active_message(db, c, pick(live));
          break;
        case 5:  // deleting a message with its subtree
          if (!live.empty()) db::delete_messages_from(db, c, pick(live));
          break;
        case 6:  // rewinding the leaf
          if (!live.empty()) db::rewind_active_to(db, c, pick(live));
          break;
        case 7:  // an edit of a message's text in place, or a tombstone that keeps it (as merged)
          if (!live.empty())
            exec(rng() % 2 ? "UPDATE messages SET content = content || ' edited' WHERE id = ?"
                           : "UPDATE messages SET deleted_at = '2026-01-01T00:00:00Z' WHERE id = ?",
                 pick(live));
          break;
        case 8: {  // an active message of another conversation, or of none
          const std::vector<std::string> other = live_messages(pick(conversations));
          exec("UPDATE conversations SET active_message_id = ? WHERE id = ?",
               other.empty() || rng() % 3 == 0 ? std::string("missing") : pick(other), c);
          break;
        }
        case 9:  // a message moved to another conversation, or its time changed
          if (!live.empty())
            exec(rng() % 2 ? "UPDATE messages SET conversation_id = ? WHERE id = ?"
                           : "UPDATE messages SET created_at = '2020-01-01T00:00:00Z' WHERE conversation_id = ? AND "
                             "id = ?",
                 rng() % 2 ? pick(conversations) : c, pick(live));
          break;
        case 10:  // rows removed outright, and a message replaced whole
          if (!live.empty())
            exec(rng() % 2 ? "DELETE FROM messages WHERE id = ?"
                           : "INSERT OR REPLACE INTO messages (id, conversation_id, sender_type, content, created_at, "
                             "updated_at) SELECT id, conversation_id, sender_type, 'replaced', created_at, updated_at "
                             "FROM messages WHERE id = ?",
                 pick(live));
          break;
        case 11:  // a fork of a live message
          if (!live.empty() && conversations.size() < 12)
            conversations.push_back(db::fork_conversation(db, c, pick(live)).id);
          break;
        case 12:  // a conversation deleted, or all its messages
          if (conversations.size() > 3) {
            if (rng() % 2) {
              db::delete_conversation(db, c);
              std::erase(conversations, c);
            } else {
              db::delete_messages_in_conversation(db, c);
            }
          }
          break;
        case 13: {  // a merged conversation whose active message arrives after it
          const std::string id = fmt::format("0190a5b2-7c3d-7e4f-8a1b-{:012}", step);
          const std::string leaf = fmt::format("0190a5b2-7c3d-7e4f-9a1b-{:012}", step);
          exec(
              "INSERT INTO conversations (id, title, active_message_id, created_at, updated_at) VALUES (?, 'merged', "
              "?, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
              id, leaf);
          exec(
              "INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at) VALUES (?, ?, "
              "'user', 'merged leaf', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
              leaf, id);
          conversations.push_back(id);
          break;
        }
      }
    } catch (const Error&) {
      // A write the store refuses (a fork of a message moved away, say) changes nothing.
    }
    if (step % 20 == 19) expect_stored_previews_agree(fmt::format("after step {}", step));
  }
  // The stored rows were in use, not a table left empty.
  EXPECT_GT(count("SELECT COUNT(*) FROM conversation_previews"), 2);
}

// A file of the version before the stored previews: 3,000 conversations, most with a live active
// message of their own, some whose preview is the newest message, some with none.
void write_store_without_previews(const std::string& path) {
  { Database::open(path); }
  auto c = sqlite::Connection::open(path);
  std::vector<std::string> triggers;
  {
    auto st = c->query("SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'conversation_previews%'");
    while (st.step()) triggers.push_back(st.get<std::string>(0));
  }
  ASSERT_EQ(triggers.size(), 6u);
  for (const std::string& name : triggers) c->exec("DROP TRIGGER " + name);
  c->exec(R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
             INSERT INTO conversations (id, title, active_message_id, created_at, updated_at)
             SELECT printf('c%05d', i), 'title', CASE WHEN i % 7 = 0 THEN 'gone' ELSE printf('m%05d', i) END,
                    '2030-01-01T00:00:00+00:00', printf('2030-01-%02dT00:00:00+00:00', 1 + i % 13) FROM n)");
  c->exec(R"(INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at)
             SELECT printf('m%05d', rowid), id, 'user', 'preview ' || rowid, created_at, created_at
             FROM conversations WHERE rowid % 11 <> 0)");
  c->exec("DROP TABLE conversation_previews");
  c->exec("PRAGMA user_version = 17");
  ASSERT_EQ(c->query_value<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'conversation_previews%'"), 0);
}

std::string listing_of(const Database& db) {
  std::string text;
  db::write_conversation_list_json(db, text);
  return text;
}

TEST(ConversationPreviewsMigration, FillsTheRowsOfAnOlderFileAndListsTheSameText) {
  testing::TempDbDir dir;
  write_store_without_previews(dir.main_path());
  // The text the older file lists: every preview computed from the messages.
  std::string before;
  {
    auto db = Database::open(dir.main_path());
    auto c = db.main().acquire();
    c->exec("DELETE FROM conversation_previews");
    before = listing_of(db);
  }
  write_store_without_previews((dir.path() / "second.db").string());
  auto db = Database::open((dir.path() / "second.db").string());
  EXPECT_EQ(db.main().query_value<int64_t>("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(db.main().query_value<int64_t>("SELECT COUNT(*) FROM conversation_previews"),
            2338);                        // neither i % 7 nor i % 11 is 0
  EXPECT_TRUE(listing_of(db) == before);  // not printed: hundreds of kilobytes
}

// A start killed while the step fills the rows leaves the file as it was: the next start finds the
// journal, rolls the step back, runs it again and lists as before.
TEST(ConversationPreviewsMigration, AStartKilledDuringTheFillLeavesAFileThatOpens) {
  testing::TempDbDir dir;
  write_store_without_previews(dir.main_path());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto c = sqlite::Connection::open(dir.main_path());
    // Killed part way through the step's writes: once the step's transaction writes, after a few
    // thousand of its statements' instructions.
    static int calls = 0;
    sqlite3_progress_handler(
        c->raw(), 100,
        [](void* raw) {
          if (sqlite3_txn_state(static_cast<sqlite3*>(raw), "main") == SQLITE_TXN_WRITE && ++calls == 200)
            ::raise(SIGKILL);
          return 0;
        },
        c->raw());
    try {
      init_schema(*c);
    } catch (...) {
    }
    ::_exit(3);  // the step ended before the kill: the test fails below
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_TRUE(std::filesystem::exists(dir.main_path() + "-journal"));
  {
    // Killed inside the step: the journal puts the file back at the version before it.
    auto probe = sqlite::Connection::open(dir.main_path());
    EXPECT_EQ(read_user_version(*probe), 17);
  }

  auto db = Database::open(dir.main_path());
  EXPECT_EQ(db.main().query_value<int64_t>("PRAGMA user_version"), kSchemaVersion);
  const std::string listed = listing_of(db);
  db.main().execute("DELETE FROM conversation_previews");
  EXPECT_TRUE(listing_of(db) == listed);
  EXPECT_EQ(nlohmann::json::parse(listed).size(), 3000u);
}

}  // namespace
}  // namespace lumadrift::app
