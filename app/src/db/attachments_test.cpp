/*
 * Exercises the attachment store through real writes: the tests make conversations and messages
 * with the fixture, store and link files, then compare the file names that the listings return.
 * Tombstones and a renamed table are written with raw SQL, to see how the reads treat rows that
 * are dead and statements that fail.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/src/db/attachments.h"
#include "app/src/db/message_resources.h"
#include "app/src/db/testing/store_fixture.h"
#include "platform/base/error.h"

namespace lumadrift::app {
namespace {

using testing::StoreTest;

// std::get throws when an attachment holds another alternative, so this also checks that the
// listing returned files.
std::vector<std::string> names(const std::vector<models::UserAttachment>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(std::get<models::FileAttachment>(a).file_name);
  return out;
}

class AttachmentsTest : public StoreTest {
 protected:
  // The path is built from the hash, so files made with the default hash share files/abc.png while
  // each has its own row and id.
  models::FileAttachment file(const std::string& name, const std::string& hash = "abc") {
    return db::create_file_attachment(db, {name, 42, "image/png", "files/" + hash + ".png", hash});
  }
};

TEST_F(AttachmentsTest, FilesAreRowsPerAttachAndLinksAreOncePerPair) {
  const auto c = conversation();
  const auto m1 = message(c, "one");
  const auto m2 = message(c, "two");
  const auto a = file("a.png");
  const auto b = file("b.png");  // same bytes under another name: a second row
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.storage_path, b.storage_path);
  EXPECT_EQ(db::get_file_attachment(db, a.id).file_size, 42);

  // Linked against the display order, b at 1 before a at 0, so the expected a, b can only come
  // from sorting by that order.
  db::link_message_attachment(db, m1.id, b.id, 1);
  db::link_message_attachment(db, m1.id, a.id, std::nullopt);  // stored with 0
  db::link_message_attachment(db, m1.id, a.id, 5);             // same pair: ignored, keeps 0
  db::link_message_attachment(db, m2.id, a.id, std::nullopt);
  EXPECT_THAT(names(db::get_message_attachments(db, m1.id)), ::testing::ElementsAre("a.png", "b.png"));
  // Four calls leave three rows, because the repeated pair adds none: b and a on the first
  // message, a on the second.
  EXPECT_EQ(count("SELECT COUNT(*) FROM message_attachments WHERE updated_at = ''"), 3);
  EXPECT_THROW(db::link_message_attachment(db, "no-such-message", a.id, std::nullopt), Error);

  // A tombstoned file drops out of every listing; the hash look-up ignores it too.
  exec("UPDATE files SET deleted_at = 'now' WHERE id = ?", b.id);
  EXPECT_THAT(names(db::get_message_attachments(db, m1.id)), ::testing::ElementsAre("a.png"));
  // a.png has the same hash and is still live, so the look-up succeeds although b is tombstoned.
  EXPECT_TRUE(db::find_file_by_hash(db, "abc"));
  // Without a WHERE this tombstones every file. The links stay live, so the empty listing below
  // comes from the file side of the join alone.
  exec("UPDATE files SET deleted_at = 'now'");
  EXPECT_FALSE(db::find_file_by_hash(db, "abc"));
  EXPECT_TRUE(db::get_message_attachments(db, m1.id).empty());
  try {
    db::get_file_attachment(db, a.id);
    // Reached only if the call returns. The catch stands in for EXPECT_THROW so that the message
    // text can be compared.
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "File attachment not found");
  }
}

TEST_F(AttachmentsTest, ListingFailuresAreReportedNotSwallowed) {
  const auto c = conversation();
  const auto m = message(c, "one");
  db::link_message_attachment(db, m.id, file("a.png").id, std::nullopt);
  // With the table renamed, a query on files fails outright, unlike a missing row, which the join
  // merely drops.
  exec("ALTER TABLE files RENAME TO files_away");
  EXPECT_THROW(db::get_message_attachments(db, m.id), Error);
  EXPECT_THROW(db::get_message_resources(db, m.id), Error);
}

TEST_F(AttachmentsTest, BatchListingChunksLargeIdLists) {
  const auto c = conversation();
  const auto m1 = message(c, "one");
  const auto m2 = message(c, "two");
  db::link_message_attachment(db, m1.id, file("x.png").id, 2);
  db::link_message_attachment(db, m1.id, file("w.png").id, 1);
  db::link_message_attachment(db, m2.id, file("y.png").id, std::nullopt);
  std::vector<std::string> ids;
  for (int i = 0; i < 805; ++i) ids.push_back("missing-" + std::to_string(i));
  ids.push_back(m2.id);  // lands in the second chunk
  // The list now holds 807 ids, with the two real messages at its ends and 805 unknown ids between
  // them. Only the real ones may appear as keys in the result.
  ids.insert(ids.begin(), m1.id);
  const auto map = db::get_message_attachments_batch(db, ids);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_THAT(names(map.at(m1.id)), ::testing::ElementsAre("w.png", "x.png"));
  EXPECT_THAT(names(map.at(m2.id)), ::testing::ElementsAre("y.png"));
  EXPECT_TRUE(db::get_message_attachments_batch(db, {}).empty());
  // All three files use the default hash and so share one path, which is listed once.
  EXPECT_EQ(db::conversation_attachment_storage_paths(db, c), std::vector<std::string>{"files/abc.png"});
}

}  // namespace
}  // namespace lumadrift::app
