/*
 * Drives the message tree store through its public functions on a store supplied by the StoreTest
 * fixture, then checks the rows they leave behind with plain SQL. The first group covers
 * inserting, leaf repair, choosing a branch, paging and branch points; the second covers deleting,
 * clearing and rewinding. Messages are made either through the store, which also indexes them and
 * moves the leaf, or as raw rows when a test needs fixed times or looping parent links. Tombstones
 * synced from elsewhere are imitated by setting `deleted_at` directly, which leaves the stored
 * leaf and the search index untouched.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/src/db/conversations.h"
#include "app/src/db/messages.h"
#include "app/src/db/steps.h"
#include "app/src/db/testing/store_fixture.h"
#include "platform/base/error.h"

namespace lumadrift::app {
namespace {

using ::testing::ElementsAre;
using testing::error_of;
using ::testing::HasSubstr;
using testing::StoreTest;

// Returns the contents, not the ids, so expectations read as the texts the tests wrote. For rows
// from `raw_message` the two are the same.
std::vector<std::string> ids(const std::vector<models::Message>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.content);
  return out;
}

// Helpers that go around the store functions, so that a test sees the stored state and not a
// repaired one.
class MessageTreeTest : public StoreTest {
 protected:
  // Reads the stored column directly, since `resolve_active_leaf` would repair a stale leaf while
  // looking at it. A NULL leaf comes back as "", so tests that must see the NULL itself call
  // `value`.
  std::string leaf(const std::string& conversation_id) {
    return value("SELECT active_message_id FROM conversations WHERE id = ?", conversation_id).value_or("");
  }
  // A message row with chosen times, written directly (for ties and damaged links).
  void raw_message(const std::string& id, const std::string& conversation_id, std::optional<std::string> parent,
                   const std::string& created_at) {
    // The id doubles as the content. Neither an index row nor the conversation's leaf is written,
    // so a conversation built only from such rows starts without a stored leaf.
    exec(
        "INSERT INTO messages (id, conversation_id, parent_id, sender_type, content, created_at, updated_at) VALUES "
        "(?, ?, ?, 'user', ?, ?, ?)",
        id, conversation_id, parent, id, created_at, created_at);
  }
};

TEST_F(MessageTreeTest, NewMessagesGrowTheActiveBranchAndMoveTheLeaf) {
  const auto c = conversation();
  const auto a = message(c, "a");
  const auto b = message(c, "b");
  EXPECT_FALSE(a.parent_id);
  EXPECT_EQ(b.parent_id, a.id);
  EXPECT_EQ(leaf(c), b.id);
  EXPECT_EQ(b.conversation_id, c);
  // Both columns are bound from one `now` taken before the insert, so they are equal to the last
  // digit.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE id = ? AND created_at = updated_at", b.id), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE message_id = ? AND conversation_id = ?", b.id, c), 1);

  // An empty parent makes a root even though the conversation has a leaf; the leaf moves to it.
  const auto root = message(c, "new root", "");
  EXPECT_FALSE(root.parent_id);
  EXPECT_EQ(leaf(c), root.id);

  // A sibling of b, given its parent explicitly, becomes the active branch.
  const auto sibling = message(c, "b2", a.id);
  EXPECT_EQ(sibling.parent_id, a.id);
  // The climb starts at b2 and follows its parent a. Neither b nor the new root lies on that path,
  // though both are still live.
  EXPECT_THAT(ids(db::list_messages_by_conversation(db, c, std::nullopt, std::nullopt)), ElementsAre("a", "b2"));
}

TEST_F(MessageTreeTest, StaleLeafIsRepairedBeforeTheInsert) {
  const auto c = conversation();
  const auto a = message(c, "a");
  const auto b = message(c, "b");
  // Only the message row changes, so the conversation still names b as its leaf, and the next
  // insert has to notice.
  exec("UPDATE messages SET deleted_at = '2026-01-01T00:00:00+00:00' WHERE id = ?", b.id);
  // The stored leaf is a tombstone: the newest live message (a) becomes the parent.
  const auto c2 = message(c, "c");
  EXPECT_EQ(c2.parent_id, a.id);

  // A leaf that points into another conversation is stale too.
  const auto other = conversation();
  const auto x = message(other, "x");
  // x is live, so only the conversation test in the leaf check can reject it.
  exec("UPDATE conversations SET active_message_id = ? WHERE id = ?", x.id, c);
  EXPECT_EQ(db::resolve_active_leaf(db, c), c2.id);
  // The repair is written back, not just returned.
  EXPECT_EQ(leaf(c), c2.id);
}

TEST_F(MessageTreeTest, ExplicitParentMustBeALiveMessageOfTheSameConversation) {
  const auto c = conversation();
  const auto other = conversation();
  const auto a = message(c, "a");
  const auto foreign = message(other, "x");
  const auto gone = message(c, "gone");
  exec("UPDATE messages SET deleted_at = '2026-01-01T00:00:00+00:00' WHERE id = ?", gone.id);

  // The foreign parent is live and fails on its conversation; the tombstoned one below is not
  // found by the live lookup. Both give the same message.
  EXPECT_EQ(error_of([&] { message(c, "m", foreign.id); }),
            fmt::format("Parent message {} is not a live message of conversation {}", foreign.id, c));
  EXPECT_EQ(error_of([&] { message(c, "m", gone.id); }),
            fmt::format("Parent message {} is not a live message of conversation {}", gone.id, c));
  // Without a conversation id the request compares as nullopt against a's conversation, which is
  // unequal, and the error text falls back to "unknown".
  models::CreateMessageRequest orphan;
  orphan.parent_id = a.id;
  orphan.sender_type = "user";
  orphan.content = "m";
  EXPECT_EQ(error_of([&] { db::create_message(db, orphan); }),
            fmt::format("Parent message {} is not a live message of conversation unknown", a.id));
  // The parent check throws before the INSERT, so none of the three attempts leaves a row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE content = 'm'"), 0);
}

TEST_F(MessageTreeTest, MessagesWithoutConversationChainAmongThemselves) {
  models::CreateMessageRequest req;
  req.sender_type = "user";
  req.content = "loose";
  // With neither parent nor conversation there is no leaf to resolve, so the message becomes a
  // root.
  const auto first = db::create_message(db, req);
  req.parent_id = first.id;
  // The parent check compares two absent conversation ids, which count as equal.
  const auto second = db::create_message(db, req);
  EXPECT_EQ(second.parent_id, first.id);
  EXPECT_FALSE(second.conversation_id);
  // The message row keeps a NULL conversation, while its index row stores "" in its place.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE message_id = ? AND conversation_id = ''", second.id), 1);
}

TEST_F(MessageTreeTest, ClientChosenIdsMustBeCanonicalUuids) {
  const auto c = conversation();
  models::CreateMessageRequest req;
  req.conversation_id = c;
  req.sender_type = "user";
  req.content = "hi";
  // Covers empty, malformed, upper-case, braced, undashed and path-like ids, and one with a
  // trailing space. Upper-case hex has a check of its own, because ids are compared as text and
  // one UUID must not exist in two spellings.
  for (const std::string bad :
       {"", "not-a-uuid", "0190A5B2-7C3D-7E4F-8A1B-2C3D4E5F6A7B", "{0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b}",
        "0119703c5ac0254337611173ad09899f", "../../etc/passwd", "0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b "}) {
    EXPECT_EQ(error_of([&] { db::create_message_with_id(db, bad, req); }), "Invalid message id: " + bad) << bad;
  }
  // The version digit here is 4, while the store's own ids are version 7: the form is checked, not
  // the version.
  const auto m = db::create_message_with_id(db, "0190a5b2-7c3d-4e4f-8a1b-2c3d4e5f6a7b", req);
  EXPECT_EQ(m.id, "0190a5b2-7c3d-4e4f-8a1b-2c3d4e5f6a7b");

  // The same id again fails on the insert: no second index row, the leaf stays.
  const auto later = message(c, "later");
  // `later` was added first so that the leaf differs from m; otherwise a wrongly moved leaf would
  // go unnoticed.
  EXPECT_THROW(db::create_message_with_id(db, m.id, req), Error);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE message_id = ?", m.id), 1);
  EXPECT_EQ(leaf(c), later.id);
}

TEST_F(MessageTreeTest, DeletedConversationTakesNoMessages) {
  const auto c = conversation();
  message(c, "a");
  db::delete_conversation(db, c);
  // The live check on the conversation comes before the parent is resolved, so the error names the
  // conversation.
  EXPECT_EQ(error_of([&] { message(c, "late"); }), "Conversation not found: " + c);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE conversation_id = ? AND deleted_at IS NULL", c), 0);
  // The conversation row survives its deletion with an emptied title; a removed row would give no
  // value at all.
  EXPECT_EQ(value("SELECT title FROM conversations WHERE id = ?", c), "");
}

TEST_F(MessageTreeTest, AMessageIsStoredWholeOrNotAtAll) {
  const auto c = conversation();
  const auto a = message(c, "a");
  // The leaf's update is the last of the message's writes; when it fails, the row and its search
  // entry written before it go too, and the leaf stays where it was.
  exec(
      "CREATE TRIGGER refuse_leaf BEFORE UPDATE OF active_message_id ON conversations "
      "BEGIN SELECT RAISE(ABORT, 'leaf refused'); END");
  // The stored leaf a is valid, so resolving the parent writes nothing and the trigger first fires
  // on the final leaf update, after the row and its index entry are in.
  EXPECT_THAT(error_of([&] { message(c, "lost"); }), HasSubstr("leaf refused"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE content = 'lost'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE content MATCH 'lost'"), 0);
  EXPECT_EQ(leaf(c), a.id);

  // The connection is left usable: the next message goes in whole.
  exec("DROP TRIGGER refuse_leaf");
  const auto b = message(c, "b");
  EXPECT_EQ(b.parent_id, a.id);
  EXPECT_EQ(leaf(c), b.id);
}

TEST_F(MessageTreeTest, LeafReadErrorsReachTheCaller) {
  const auto c = conversation();
  message(c, "a");
  // With the messages table unreadable the leaf test fails: the error must surface instead of the
  // conversation looking empty (which would turn the next message into a new root).
  exec("ALTER TABLE messages RENAME TO messages_away");
  // The conversation row can still be read and names a leaf; it is the following look into
  // `messages` that throws.
  EXPECT_THROW(db::resolve_active_leaf(db, c), Error);
  EXPECT_THROW(db::list_messages_by_conversation(db, c, std::nullopt, std::nullopt), Error);
  exec("ALTER TABLE messages_away RENAME TO messages");
  EXPECT_EQ(db::list_messages_by_conversation(db, c, std::nullopt, std::nullopt).size(), 1u);
}

TEST_F(MessageTreeTest, SetActiveMessageDescendsToTheNewestLiveChild) {
  const auto c = conversation();
  // These rows have fixed times, so the order among siblings is decided by the data and not by the
  // clock.
  raw_message("m-root", c, std::nullopt, "2026-01-01T00:00:00+00:00");
  raw_message("m-a", c, "m-root", "2026-01-01T00:00:01+00:00");
  raw_message("m-b", c, "m-root", "2026-01-01T00:00:01+00:00");  // same time, greater id wins
  raw_message("m-b1", c, "m-b", "2026-01-01T00:00:02+00:00");
  raw_message("m-b2", c, "m-b", "2026-01-01T00:00:03+00:00");  // newest child, but tombstoned
  exec("UPDATE messages SET deleted_at = '2026-01-02T00:00:00+00:00' WHERE id = 'm-b2'");

  // From m-root the children m-a and m-b tie on time and m-b wins by id. Below it m-b2 is newer
  // but tombstoned, so the descent ends at m-b1.
  EXPECT_EQ(db::set_active_message(db, c, "m-root").id, "m-b1");
  EXPECT_EQ(leaf(c), "m-b1");
  EXPECT_EQ(db::set_active_message(db, c, "m-a").id, "m-a");  // a leaf stays itself

  const auto other = conversation();
  const std::string before = leaf(c);
  EXPECT_EQ(error_of([&] { db::set_active_message(db, other, "m-a"); }),
            fmt::format("Message m-a does not belong to conversation {}", other));
  // A tombstoned message is reported as not found, the same as an unknown id.
  EXPECT_EQ(error_of([&] { db::set_active_message(db, c, "m-b2"); }), "Message not found: m-b2");
  // Both refusals come before the update, so the earlier choice stands.
  EXPECT_EQ(leaf(c), before);

  // Damaged links that loop end the descent instead of spinning.
  raw_message("loop-1", c, "loop-2", "2026-01-03T00:00:00+00:00");
  raw_message("loop-2", c, "loop-1", "2026-01-03T00:00:01+00:00");
  // The newest child of loop-1 is loop-2, whose only child is loop-1 again. That id is already in
  // the visited set, so the descent stops at loop-2.
  EXPECT_EQ(db::set_active_message(db, c, "loop-1").id, "loop-2");
}

TEST_F(MessageTreeTest, ListingPagesTheActivePathFromTheLeafBackwards) {
  const auto c = conversation();
  std::vector<models::Message> path;
  for (const char* text : {"1", "2", "3", "4", "5"}) path.push_back(message(c, text));

  // The climb yields 5, then 4, stops at two rows and is reversed to root-first order.
  EXPECT_THAT(ids(db::list_messages_by_conversation(db, c, 2, std::nullopt)), ElementsAre("4", "5"));
  // The cursor is message 4 and is exclusive: the climb skips 5 and 4 without counting them
  // towards the limit, then takes 3 and 2.
  const MessageCursor cursor{path[3].created_at, path[3].id};
  EXPECT_THAT(ids(db::list_messages_by_conversation(db, c, 2, cursor)), ElementsAre("2", "3"));
  EXPECT_THAT(ids(db::list_messages_by_conversation(db, c, 100, cursor)), ElementsAre("1", "2", "3"));
  EXPECT_TRUE(db::list_messages_by_conversation(db, c, 0, std::nullopt).empty());
  // A negative limit is treated as zero, unlike SQLite's LIMIT, where a negative number means no
  // bound.
  EXPECT_TRUE(db::list_messages_by_conversation(db, c, -3, std::nullopt).empty());
  EXPECT_EQ(error_of([&] { db::list_messages_by_conversation(db, c, std::nullopt, cursor); }),
            "list_messages_by_conversation: `before` requires `limit`");

  // A tombstone in the middle cuts the path: it starts just below it.
  exec("UPDATE messages SET deleted_at = '2026-01-01T00:00:00+00:00' WHERE id = ?", path[1].id);
  // Message 1 is still live but can't be reached, since the climb ends at the tombstoned 2.
  EXPECT_THAT(ids(db::list_messages_by_conversation(db, c, std::nullopt, std::nullopt)), ElementsAre("3", "4", "5"));
  EXPECT_TRUE(db::list_messages_by_conversation(db, conversation(), std::nullopt, std::nullopt).empty());
  EXPECT_TRUE(db::list_messages_by_conversation(db, "no-such-conversation", std::nullopt, std::nullopt).empty());
}

TEST_F(MessageTreeTest, SiblingGroupsAreTheBranchPointsOfTheLiveTree) {
  const auto c = conversation();
  EXPECT_TRUE(db::get_sibling_groups(db, c).empty());
  raw_message("r1", c, std::nullopt, "2026-01-01T00:00:00+00:00");
  raw_message("r2", c, std::nullopt, "2026-01-01T00:00:01+00:00");
  // Inserted before a-1 but stamped one second later, so insertion order and creation order
  // differ.
  raw_message("b-1", c, "r1", "2026-01-01T00:00:03+00:00");
  raw_message("a-1", c, "r1", "2026-01-01T00:00:02+00:00");
  raw_message("only", c, "r2", "2026-01-01T00:00:02+00:00");
  raw_message("dead", c, "r2", "2026-01-01T00:00:03+00:00");
  exec("UPDATE messages SET deleted_at = '2026-01-02T00:00:00+00:00' WHERE id = 'dead'");

  // The roots form one group and r1's children another. r2 has a single live child once `dead` is
  // tombstoned, so it yields none.
  const auto groups = db::get_sibling_groups(db, c);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_FALSE(groups[0].parent_id);
  EXPECT_THAT(groups[0].message_ids, ElementsAre("r1", "r2"));
  EXPECT_EQ(groups[1].parent_id, "r1");
  EXPECT_THAT(groups[1].message_ids, ElementsAre("a-1", "b-1"));  // creation order
}

// Adds nothing to the base; it gives the deletion tests a suite name of their own with the same
// helpers.
class BranchDeletionTest : public MessageTreeTest {};

TEST_F(BranchDeletionTest, DeletingASubtreeTombstonesItWithItsRowsAndMovesTheLeafUp) {
  const auto c = conversation();
  const auto a = message(c, "a");
  const auto b = message(c, "b");
  const auto d = message(c, "d");
  // Gives the subtree a child row, so the test can see that deletion reaches beyond the messages
  // themselves.
  db::create_thinking_step(db, d.id, "thought", std::nullopt, std::nullopt);

  db::delete_messages_from(db, c, b.id);
  EXPECT_EQ(leaf(c), a.id);
  // The two are b and d. Tombstoning keeps the rows but empties their content and sender type.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE deleted_at IS NOT NULL AND content = '' AND sender_type = ''"),
            2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE message_id IN (?, ?)", b.id, d.id), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM thinking_steps WHERE deleted_at IS NOT NULL AND content = ''"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE id = ? AND parent_id = ?", d.id, b.id), 1);  // links kept
  // The message must be live, so deleting the same branch twice is an error and not a silent
  // success.
  EXPECT_EQ(error_of([&] { db::delete_messages_from(db, c, b.id); }), "Message not found: " + b.id);
}

TEST_F(BranchDeletionTest, OffPathDeletionLeavesTheConversationRowAlone) {
  const auto c = conversation();
  const auto a = message(c, "a");
  const auto side = message(c, "side", a.id);
  const auto main_branch = message(c, "main", a.id);
  // Taken after the last insert, because inserting a message also advances `updated_at`.
  const auto stamp = value("SELECT updated_at FROM conversations WHERE id = ?", c);
  db::delete_messages_from(db, c, side.id);
  EXPECT_EQ(leaf(c), main_branch.id);
  // The leaf is outside the removed subtree, so the leaf update, which would also stamp the time,
  // is skipped.
  EXPECT_EQ(value("SELECT updated_at FROM conversations WHERE id = ?", c), stamp);
}

TEST_F(BranchDeletionTest, LeafClimbsPastTombstonedAncestorsOrBecomesNull) {
  const auto c = conversation();
  const auto a = message(c, "a");
  const auto b = message(c, "b");
  const auto d = message(c, "d");
  const auto e = message(c, "e");
  // b is already a tombstone (synced from elsewhere); deleting d must land on a.
  exec("UPDATE messages SET deleted_at = '2026-01-01T00:00:00+00:00' WHERE id = ?", b.id);
  // The leaf e lies below d, so it must move. The walk starts at d's parent b, finds it tombstoned
  // and continues to a.
  db::delete_messages_from(db, c, d.id);
  EXPECT_EQ(leaf(c), a.id);
  EXPECT_EQ(value("SELECT deleted_at FROM messages WHERE id = ?", b.id), "2026-01-01T00:00:00+00:00");
  (void)e;

  // a is a root, so the ancestor walk has nowhere to start and NULL is stored as the leaf.
  db::delete_messages_from(db, c, a.id);
  EXPECT_EQ(value("SELECT active_message_id FROM conversations WHERE id = ?", c), std::nullopt);
  EXPECT_TRUE(db::list_messages_by_conversation(db, c, std::nullopt, std::nullopt).empty());
}

TEST_F(BranchDeletionTest, WrongConversationChangesNothing) {
  const auto c = conversation();
  const auto a = message(c, "a");
  const auto other = conversation();
  EXPECT_EQ(error_of([&] { db::delete_messages_from(db, other, a.id); }),
            fmt::format("Message {} does not belong to conversation {}", a.id, other));
  // The ownership check precedes the first write, so the single message made here is still live.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE deleted_at IS NULL"), 1);
}

TEST_F(BranchDeletionTest, AncestorWalkStopsOnALoop) {
  const auto c = conversation();
  raw_message("x", c, "y", "2026-01-01T00:00:00+00:00");
  raw_message("y", c, "x", "2026-01-01T00:00:01+00:00");
  exec("UPDATE messages SET deleted_at = '2026-01-02T00:00:00+00:00'");
  // The walk goes x, y and then x again, which the visited set refuses, so the answer is no
  // ancestor.
  EXPECT_EQ(db::nearest_live_ancestor(db, std::string("x")), std::nullopt);
  EXPECT_EQ(db::nearest_live_ancestor(db, std::nullopt), std::nullopt);
  // The subtree of a looped pair is each id once: deleting from a live member terminates.
  exec("UPDATE messages SET deleted_at = NULL WHERE id = 'x'");
  // The recursive query reaches y from x, then x from y, which UNION drops as a repeat.
  db::delete_messages_from(db, c, "x");
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE deleted_at IS NULL"), 0);
}

TEST_F(BranchDeletionTest, ClearingAndRewinding) {
  const auto c = conversation();
  const auto q = message(c, "question");
  const auto old_answer = message(c, "old answer");
  // Only the leaf moves: the old answer stays live and later becomes a sibling of the new one.
  db::rewind_active_to(db, c, q.id);
  EXPECT_THAT(ids(db::list_messages_by_conversation(db, c, std::nullopt, std::nullopt)), ElementsAre("question"));
  const auto new_answer = message(c, "new answer", std::nullopt, "assistant");
  EXPECT_EQ(new_answer.parent_id, q.id);
  // The question is the only root, so the first group is its pair of answers, oldest first.
  EXPECT_THAT(db::get_sibling_groups(db, c)[0].message_ids, ElementsAre(old_answer.id, new_answer.id));

  db::delete_messages_in_conversation(db, c);
  EXPECT_EQ(value("SELECT active_message_id FROM conversations WHERE id = ?", c), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE conversation_id = ? AND deleted_at IS NULL", c), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE conversation_id = ?", c), 0);

  // Clearing an empty conversation still advances its time.
  const auto empty = conversation();
  const auto stamp = value("SELECT updated_at FROM conversations WHERE id = ?", empty);
  // No message rows match, but the update of the conversation row doesn't depend on any being
  // removed.
  db::delete_messages_in_conversation(db, empty);
  EXPECT_NE(value("SELECT updated_at FROM conversations WHERE id = ?", empty), stamp);
}

}  // namespace
}  // namespace lumadrift::app
