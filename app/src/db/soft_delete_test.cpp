/*
 * Checks the text of the tombstone statement, its effect on real tables, and the fixed ids that
 * `system_uuid` derives from names. The statement tests compare whole strings, so a change in
 * spacing or assignment order shows up as a failure. The effect test fills a temporary database by
 * raw SQL and then reads the columns back by SQL, because the store's own readers would hide the
 * deleted rows it has to inspect.
 */
#include "app/src/db/soft_delete.h"

#include <gtest/gtest.h>

#include "app/src/db/database.h"
#include "app/src/db/system_ids.h"
#include "app/src/db/testing/temp_db_dir.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::app {
namespace {

TEST(SoftDelete, StatementForm) {
  // A link table has an empty wipe, so the SET list must begin directly with `deleted_at` and
  // carry no stray comma.
  EXPECT_EQ(
      tombstone_update("assistant_tools", "assistant_id = ?2 AND deleted_at IS NULL"),
      "UPDATE assistant_tools SET deleted_at = ?1, updated_at = ?1 WHERE assistant_id = ?2 AND deleted_at IS NULL");
  EXPECT_EQ(tombstone_update("conversations", "id = ?2"),
            "UPDATE conversations SET title = '', deleted_at = ?1, updated_at = ?1 WHERE id = ?2");
  // SQLite numbers a plain "?" one above the highest number used so far. After `?1` the three
  // placeholders are therefore `?2`, `?3` and `?4`, which leaves `?1` to the time alone.
  EXPECT_EQ(tombstone_update("messages", SqlText::in_list("id", 3)),
            "UPDATE messages SET sender_type = '', content = '', tokens = NULL, deleted_at = ?1, updated_at = ?1 "
            "WHERE id IN (?, ?, ?)");
  // "Messages" is in the list because the lookup is case-sensitive: only the exact spelling
  // "messages" has a rule.
  for (const char* table : {"users", "settings", "compactions", "meta", "Messages", "nope"}) {
    EXPECT_FALSE(wipe_fragment(table).has_value()) << table;
  }
  try {
    tombstone_update("users", "id = ?2");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "no wipe spec for users");
  }
}

TEST(SoftDelete, TombstonesEveryChildOfTheSelectedMessagesWithOneTime) {
  testing::TempDbDir dir;
  auto db = Database::open(dir.main_path());
  auto c = db.main().acquire();
  // m1 owns two tool calls and an attachment, m2 owns a content block, and m3 owns t3, the control
  // row that the first call must leave alone.
  c->exec(R"(
    INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c', 'T', 't', 't');
    INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES
      ('m1', 'c', 'assistant', 'x', 't'), ('m2', 'c', 'assistant', 'y', 't'), ('m3', 'c', 'user', 'z', 't');
    INSERT INTO tool_calls (id, message_id, tool_name, tool_input, status, created_at) VALUES
      ('t1', 'm1', 'read', '{}', 'success', 't'), ('t2', 'm1', 'bash', '{}', 'error', 't'), ('t3', 'm3', 'x', '', 's', 't');
    INSERT INTO content_blocks (id, message_id, content, display_order, created_at) VALUES ('b1', 'm2', 'text', 1, 't');
    INSERT INTO files (id, file_name, file_size, mime_type, storage_path, created_at) VALUES ('f', 'a', 1, 'x', 'p', 't');
    INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, created_at) VALUES ('a1', 'm1', 'file', 'f', 't');
  )");
  tombstone_children_of_messages(*c, SqlText::in_list("id", 2), {"m1", "m2"});

  // One distinct value across three tables and both messages proves that the time is taken once
  // per call, not once per table. COUNT(DISTINCT) skips NULL, so the next query checks separately
  // that the tool calls were stamped at all.
  EXPECT_EQ(
      c->query_value<int64_t>(
          "SELECT COUNT(DISTINCT deleted_at) FROM (SELECT deleted_at FROM tool_calls WHERE message_id = 'm1' "
          "UNION ALL SELECT deleted_at FROM content_blocks UNION ALL SELECT deleted_at FROM message_attachments)"),
      1);
  EXPECT_EQ(c->query_value<int64_t>("SELECT COUNT(*) FROM tool_calls WHERE deleted_at IS NOT NULL AND "
                                    "updated_at = deleted_at AND tool_input IS NULL AND status IS NULL"),
            2);
  // The row was inserted with order 1; after the wipe the column reads as empty text.
  EXPECT_EQ(c->query_value<std::string>("SELECT display_order FROM content_blocks WHERE id = 'b1'"), "");
  EXPECT_EQ(c->query_value<int64_t>("SELECT COUNT(*) FROM tool_calls WHERE id = 't3' AND deleted_at IS NULL"), 1);
  // The wipe keeps the attachment's reference: the tombstone still names file f.
  EXPECT_EQ(c->query_value<std::string>("SELECT attachment_id FROM message_attachments WHERE id = 'a1'"), "f");

  // A second call stamps the same rows again; a condition that selects nothing changes nothing.
  const auto first = c->query_value<std::string>("SELECT deleted_at FROM tool_calls WHERE id = 't1'");
  // This goes through the pool overload and selects m1, m2 and m3, so t3 is tombstoned now as well
  // and no live tool call remains.
  tombstone_children_of_messages(db.main(), "conversation_id = ?", {"c"});
  // The comparison allows equality, since both calls may read the same clock value.
  EXPECT_GE(c->query_value<std::string>("SELECT deleted_at FROM tool_calls WHERE id = 't1'"), first);
  EXPECT_EQ(c->query_value<int64_t>("SELECT COUNT(*) FROM tool_calls WHERE deleted_at IS NULL"), 0);
  // There is nothing to compare afterwards: the call passes by not throwing when no message
  // matches.
  tombstone_children_of_messages(*c, "conversation_id = ?", {"none"});
}

TEST(SystemIds, DeterministicVersionFiveText) {
  const auto id = system_uuid("lumadrift.preset.balanced");
  EXPECT_EQ(id, system_uuid("lumadrift.preset.balanced"));
  EXPECT_NE(id, system_uuid("lumadrift.preset.creative"));
  ASSERT_EQ(id.size(), 36u);
  // Eight digits, a dash, four digits and a dash come first, so index 14 is the version digit.
  EXPECT_EQ(id[14], '5');
  // Index 19 opens the fourth group. Its top two bits are the fixed variant 10, which leaves only
  // 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  // RFC 9562's own example namespace/name pair checks the algorithm, not just the shape.
  EXPECT_EQ(uuid_v5(UuidBytes{0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30,
                              0xc8},
                    "www.example.com"),
            "2ed6657d-e927-568b-95e1-2665a8aea6a2");
}

}  // namespace
}  // namespace lumadrift::app
