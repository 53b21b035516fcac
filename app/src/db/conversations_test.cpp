#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/src/db/attachments.h"
#include "app/src/db/compactions.h"
#include "app/src/db/conversation_settings.h"
#include "app/src/db/conversations.h"
#include "app/src/db/messages.h"
#include "app/src/db/participants.h"
#include "app/src/db/steps.h"
#include "app/src/db/testing/store_fixture.h"
#include "app/src/models/json_value.h"
#include "platform/base/error.h"
#include "platform/sqlite/pool.h"

namespace lumadrift::app {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using testing::StoreTest;

class ConversationsTest : public StoreTest {
 protected:
  std::vector<std::string> listed_titles() {
    std::vector<std::string> out;
    for (const auto& c : db::list_conversations(db)) out.push_back(c.title);
    return out;
  }
  models::Conversation create(std::optional<std::string> id, std::string title = "t") {
    models::CreateConversationRequest req;
    req.id = std::move(id);
    req.title = std::move(title);
    return db::create_conversation(db, req);
  }
};

TEST_F(ConversationsTest, CreateAcceptsEveryUuidTextFormAndStoresTheCanonicalOne) {
  const std::string canonical = "0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b";
  int n = 0;
  for (const std::string form : {"0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b", "0190A5B2-7C3D-7E4F-8A1B-2C3D4E5F6A7B",
                                 "{0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b}",
                                 "urn:uuid:0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b", "0190a5b27c3d7e4f8a1b2c3d4e5f6a7b"}) {
    const auto c = create(form);
    EXPECT_EQ(c.id, canonical) << form;
    EXPECT_EQ(db::get_conversation(db, canonical)->id, canonical);
    db::delete_conversation(db, canonical);
    exec("DELETE FROM conversations");  // free the key for the next form
    ++n;
  }
  EXPECT_EQ(n, 5);
}

TEST_F(ConversationsTest, CreateRefusesBadIdsAndDuplicates) {
  try {
    create("0190a5b2-7c3d-4e4f-8a1b-2c3d4e5f6a7b");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Conversation id 0190a5b2-7c3d-4e4f-8a1b-2c3d4e5f6a7b is not a UUID v7");
  }
  for (const std::string bad :
       {"", "hello", "0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7", "{0190a5b27c3d7e4f8a1b2c3d4e5f6a7b}",
        "0190a5b2_7c3d_7e4f_8a1b_2c3d4e5f6a7b", "0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7g"}) {
    try {
      create(bad);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_THAT(e.message(), StartsWith("Invalid conversation id " + bad + ": ")) << bad;
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), 0);

  const auto first = create(std::nullopt, "");
  EXPECT_EQ(first.created_at, first.updated_at);
  EXPECT_EQ(first.title, "");
  EXPECT_FALSE(first.active_message_id);
  EXPECT_FALSE(first.last_message);
  EXPECT_THROW(create(first.id), Error);
  db::delete_conversation(db, first.id);
  EXPECT_THROW(create(first.id), Error);  // ids of deleted conversations are never reused
}

TEST_F(ConversationsTest, PreviewIsTheActiveMessageElseTheNewestLiveOne) {
  const auto c = conversation();
  EXPECT_FALSE(db::get_conversation(db, c)->last_message);
  const auto a = message(c, "first");
  const auto b = message(c, "second");
  db::rewind_active_to(db, c, a.id);
  EXPECT_EQ(db::get_conversation(db, c)->last_message, "first");

  // The active message deleted: the newest remaining live message stands in.
  exec("UPDATE messages SET deleted_at = '2026-01-01T00:00:00+00:00' WHERE id = ?", a.id);
  EXPECT_EQ(db::get_conversation(db, c)->last_message, "second");

  // An active message of another conversation does not count; equal times go to the larger id.
  const auto other = conversation();
  const auto x = message(other, "foreign");
  exec("UPDATE conversations SET active_message_id = ? WHERE id = ?", x.id, c);
  exec("UPDATE messages SET created_at = '2030-01-01T00:00:00+00:00', content = 'low' WHERE id = ?", b.id);
  exec(
      "INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES ('zzzz', ?, 'user', "
      "'high', '2030-01-01T00:00:00+00:00')",
      c);
  EXPECT_EQ(db::get_conversation(db, c)->last_message, "high");
  ASSERT_EQ(db::list_conversations(db).size(), 2u);
}

TEST_F(ConversationsTest, ListHidesTranslationScratchAndOrdersByUpdate) {
  const auto old_one = conversation("old");
  conversation("__translation__");
  conversation("__translation__ ");
  conversation("new");
  message(old_one, "touch");  // a message moves the leaf and the update time
  EXPECT_THAT(listed_titles(), ElementsAre("old", "new", "__translation__ "));
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations WHERE title = '__translation__'"), 1);

  EXPECT_EQ(db::sweep_translation_scratch_conversations(db), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations WHERE deleted_at IS NULL"), 3);
  EXPECT_EQ(db::sweep_translation_scratch_conversations(db), 0);
}

// The list's text written from the columns must be the very text its records dumped to, whatever the
// stored texts hold: escapes, control characters, text that is not UTF-8, absent members, ties.
TEST_F(ConversationsTest, TheWrittenListIsTheTextOfItsRecords) {
  const std::string texts[] = {
      "plain",
      "quote \" backslash \\ slash / tab \t newline \n return \r",
      std::string("controls \x01\x08\x0c\x1f\x7f and a NUL \0 inside", 33),
      "accents é 中文 emoji 😀 and U+2028 \xe2\x80\xa8",
      "broken \xff\xfe UTF-8 \xc3",
      "a lone surrogate \xed\xa0\x80 and an overlong \xc0\xaf",
      "",
  };
  for (const std::string& text : texts) {
    const auto c = conversation(text);
    message(c, text + " preview");
  }
  conversation("without messages");
  conversation("__translation__");
  const auto gone = conversation("deleted");
  db::delete_conversation(db, gone);
  // Ties of the update time keep the table's order; an active id that names no live message leaves
  // the preview to the newest message.
  exec("UPDATE conversations SET updated_at = '2030-01-01T00:00:00+00:00' WHERE title IN ('plain', '')");
  exec("UPDATE conversations SET active_message_id = 'missing' WHERE title = 'without messages'");
  // A column of another storage class reads as its text.
  exec("UPDATE conversations SET title = 12.5 WHERE title = 'accents é 中文 emoji 😀 and U+2028 \xe2\x80\xa8'");

  const std::string expected =
      models::to_json_value(db::list_conversations(db)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string written = "head:";
  db::write_conversation_list_json(db, written);
  EXPECT_EQ(written, "head:" + expected);
  EXPECT_EQ(nlohmann::json::parse(expected).size(), std::size(texts) + 1);
  // A listing sized from the one before it carries nothing of that one over.
  written.clear();
  db::write_conversation_list_json(db, written);
  EXPECT_EQ(written, expected);

  // An empty store writes an empty list.
  exec("UPDATE conversations SET deleted_at = '2030-01-01T00:00:00+00:00'");
  written.clear();
  db::write_conversation_list_json(db, written);
  EXPECT_EQ(written, "[]");
}

// The rows' buffer is sized from the listing before: a list many times larger than that one, with
// rows whose escapes grow them six-fold, must still come out whole and in order.
TEST_F(ConversationsTest, AListFarLargerThanTheOneBeforeIsWrittenWhole) {
  std::string small;
  db::write_conversation_list_json(db, small);
  const std::string sizes[] = {std::string(1'500'000, 'a'), std::string(900'000, '\x01'), std::string(1'500'000, 'b'),
                               std::string(5'000'000, 'c'), std::string(700'000, '"'),    std::string(3'000'000, 'd')};
  for (size_t i = 0; i < std::size(sizes); ++i) message(conversation("row " + std::to_string(i)), sizes[i]);
  const std::string expected =
      models::to_json_value(db::list_conversations(db)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string written;
  db::write_conversation_list_json(db, written);
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);  // not printed: megabytes
}

// A store large enough to be read in shares on several connections lists the same text as its
// records, and so does the one connection that reads it alone when no other is free.
TEST_F(ConversationsTest, ALargeListReadInSharesIsTheTextOfItsRecords) {
  // 3,000 rows in one go, a gap of rowids among them, times with many ties, previews from the
  // active message, from the newest message when the active one is gone, and none.
  exec(R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
          INSERT INTO conversations (id, title, active_message_id, created_at, updated_at)
          SELECT printf('c%05d', i), 'title ' || (i % 7), CASE WHEN i % 5 = 0 THEN 'gone' ELSE printf('m%05d', i) END,
                 '2030-01-01T00:00:00+00:00', printf('2030-01-%02dT00:00:00+00:00', 1 + i % 13) FROM n)");
  exec(R"(INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at)
          SELECT printf('m%05d', rowid), id, 'user', 'preview "' || rowid || '"' || char(10), created_at, created_at
          FROM conversations WHERE rowid % 3 <> 0)");
  exec("DELETE FROM conversations WHERE rowid BETWEEN 1200 AND 1700");
  exec("UPDATE conversations SET deleted_at = updated_at WHERE rowid % 11 = 0");
  exec("UPDATE conversations SET title = '__translation__' WHERE rowid % 13 = 0");

  const std::string expected =
      models::to_json_value(db::list_conversations(db)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  ASSERT_GT(nlohmann::json::parse(expected).size(), 2'000u);
  std::string shared;
  db::write_conversation_list_json(db, shared);
  EXPECT_TRUE(shared == expected);  // not printed: hundreds of kilobytes

  // Sent in pieces, each an array of the rows after the pieces before it, the answer the array of
  // the last rows: joined in order they are the same list.
  const auto in_pieces = [&] {
    std::vector<std::string> pieces;
    TextParts rest;
    db::write_conversation_list_json(db, rest, [&](TextParts piece) { pieces.push_back(piece.joined()); });
    pieces.push_back(rest.joined());
    std::string joined = "[";
    for (const std::string& p : pieces) {
      EXPECT_TRUE(p.size() >= 2 && p.front() == '[' && p.back() == ']');
      const std::string_view rows = std::string_view(p).substr(1, p.size() - 2);
      EXPECT_FALSE(rows.empty());
      if (joined.size() > 1) joined += ',';
      joined += rows;
    }
    EXPECT_GT(pieces.size(), 1u);
    return joined + "]";
  };
  EXPECT_TRUE(in_pieces() == expected);

  // The list's head is its leading rows, ties in the same order, hidden rows left out as well.
  const nlohmann::json all = nlohmann::json::parse(expected);
  for (const size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{2'000}, all.size(), size_t{1'000'000}}) {
    TextParts head;
    db::write_conversation_list_head_json(db, count, head);
    const nlohmann::json leading(all.begin(), all.begin() + static_cast<ptrdiff_t>(std::min(count, all.size())));
    EXPECT_TRUE(head.joined() == leading.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) << count;
  }

  std::vector<sqlite::PooledConnection> others;
  while (auto c = db.main().try_acquire()) others.push_back(std::move(*c));
  ASSERT_FALSE(others.empty());
  others.pop_back();  // one left for the listing itself
  std::string alone;
  db::write_conversation_list_json(db, alone);
  EXPECT_TRUE(alone == expected);
  EXPECT_TRUE(in_pieces() == expected);
}

// Rowids far apart (rows given rowids of their own, or left after many deletions) and rowids
// dense with a few far-off ones list the same text as the records, whole and in pieces.
TEST_F(ConversationsTest, ALargeListOfScatteredRowidsIsTheTextOfItsRecords) {
  for (const char* rowid : {"i * 7", "CASE WHEN i % 500 = 0 THEN i * 100000 ELSE i END"}) {
    exec("DELETE FROM messages");
    exec("DELETE FROM conversations");
    exec(fmt::format(R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500)
                        INSERT INTO conversations (rowid, id, title, active_message_id, created_at, updated_at)
                        SELECT {}, printf('c%05d', i), 'title', printf('m%05d', i), '2030-01-01T00:00:00+00:00',
                               printf('2030-01-%02dT00:00:00+00:00', 1 + i % 17) FROM n)",
                     rowid));
    exec(R"(INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at)
            SELECT active_message_id, id, 'user', 'preview ' || rowid, created_at, created_at FROM conversations)");
    const std::string expected = models::to_json_value(db::list_conversations(db))
                                     .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string whole;
    db::write_conversation_list_json(db, whole);
    EXPECT_TRUE(whole == expected) << rowid;
    std::string joined;
    TextParts rest;
    size_t pieces = 0;
    db::write_conversation_list_json(db, rest, [&](TextParts piece) {
      const std::string p = piece.joined();
      joined += joined.empty() ? p.substr(0, p.size() - 1) : "," + p.substr(1, p.size() - 2);
      ++pieces;
    });
    const std::string last = rest.joined();
    joined += "," + last.substr(1);
    EXPECT_GT(pieces, 0u) << rowid;
    EXPECT_TRUE(joined == expected) << rowid;
  }
}

TEST_F(ConversationsTest, RenameTouchesOnlyLiveConversations) {
  const auto c = conversation("before");
  const auto renamed = db::update_conversation(db, c, "after");
  EXPECT_EQ(renamed.title, "after");
  EXPECT_GT(renamed.updated_at, renamed.created_at);

  for (const std::string& id : {std::string("missing"), c}) {
    if (id == c) db::delete_conversation(db, c);
    const auto stamp = value("SELECT updated_at FROM conversations WHERE id = ?", id);
    try {
      db::update_conversation(db, id, "ghost");
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "Conversation not found");
    }
    // A tombstone keeps its blanked title and its time.
    EXPECT_EQ(value("SELECT updated_at FROM conversations WHERE id = ?", id), stamp);
  }
  EXPECT_EQ(value("SELECT title FROM conversations WHERE id = ?", c), "");
}

TEST_F(ConversationsTest, DeleteTombstonesEverythingTheConversationOwns) {
  const auto c = conversation("secret plans");
  const auto keep = conversation("other");
  const auto a = message(c, "alpha");
  message(keep, "kept");
  db::create_tool_call(db, {.message_id = a.id, .tool_name = "bash", .tool_input = "rm -rf /tmp/x"});
  const auto file = db::create_file_attachment(db, {"f.txt", 3, "text/plain", "files/h.txt", "h"});
  db::link_message_attachment(db, a.id, file.id, std::nullopt);
  db::add_conversation_participant(db, {c, "assistant", "as-1", "Helper"});
  models::UpdateConversationSettingsRequest settings;
  settings.working_directory = std::optional<std::string>("/home/me/project");
  db::update_conversation_settings(db, c, settings);
  db::create_compaction(db, {c, "summary of alpha", a.id, 1234, "soft", std::string("{\"pages\":[1]}")});

  db::delete_conversation(db, c);

  EXPECT_FALSE(db::get_conversation(db, c));
  EXPECT_EQ(db::list_conversations(db).size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE conversation_id = ?", c), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts"), 1);
  for (const char* sql :
       {"SELECT COUNT(*) FROM messages WHERE conversation_id = ? AND deleted_at IS NULL",
        "SELECT COUNT(*) FROM conversation_participants WHERE conversation_id = ? AND deleted_at IS NULL",
        "SELECT COUNT(*) FROM conversation_settings WHERE conversation_id = ? AND deleted_at IS NULL",
        "SELECT COUNT(*) FROM compactions WHERE conversation_id = ? AND deleted_at IS NULL",
        "SELECT COUNT(*) FROM tool_calls t JOIN messages m ON m.id = t.message_id WHERE m.conversation_id = ? AND "
        "t.deleted_at IS NULL",
        "SELECT COUNT(*) FROM message_attachments t JOIN messages m ON m.id = t.message_id WHERE m.conversation_id = ? "
        "AND t.deleted_at IS NULL"}) {
    EXPECT_EQ(count(sql, c), 0) << sql;
  }
  // Payloads are blanked, compactions included; the file row itself stays for the collector.
  EXPECT_EQ(value("SELECT title FROM conversations WHERE id = ?", c), "");
  EXPECT_EQ(value("SELECT summary || '|' || IFNULL(archive_json, 'null') FROM compactions WHERE conversation_id = ?",
                  c),
            "|null");
  EXPECT_EQ(count("SELECT COUNT(*) FROM tool_calls WHERE tool_input IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation_settings WHERE working_directory IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE deleted_at IS NULL"), 1);
  EXPECT_FALSE(db::latest_active_compaction(db, c));

  const auto first_delete = value("SELECT deleted_at FROM conversations WHERE id = ?", c);
  db::delete_conversation(db, c);  // again: succeeds, the message tombstones keep their first time
  EXPECT_EQ(value("SELECT deleted_at FROM messages WHERE id = ?", a.id), first_delete);
  db::delete_conversation(db, "never-existed");
}

}  // namespace
}  // namespace lumadrift::app
