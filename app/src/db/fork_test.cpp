/*
 * Builds a source conversation in a fixture database, forks it, and checks the copy through the
 * store's own read functions and through raw SQL. One test gives the source a side branch and many
 * kinds of child row, one forks at the root, and one feeds in bad arguments and damaged parent
 * links. Soft deletes, participants, code executions and looping parents are written with direct
 * SQL, so the tests depend on table and column names as well as on the store functions.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/src/db/attachments.h"
#include "app/src/db/contexts.h"
#include "app/src/db/conversation_settings.h"
#include "app/src/db/fork.h"
#include "app/src/db/messages.h"
#include "app/src/db/participants.h"
#include "app/src/db/steps.h"
#include "app/src/db/testing/store_fixture.h"
#include "app/src/db/web_context.h"
#include "platform/base/error.h"

namespace lumadrift::app {
namespace {

using ::testing::ElementsAre;
using testing::error_of;
using testing::StoreTest;

class ForkTest : public StoreTest {
 protected:
  // Reduces a conversation to its message contents in listing order, so a single ElementsAre
  // checks both which messages are on the path and how they are ordered.
  std::vector<std::string> path_of(const std::string& c) {
    std::vector<std::string> out;
    for (const auto& m : db::list_messages_by_conversation(db, c, std::nullopt, std::nullopt)) out.push_back(m.content);
    return out;
  }
};

TEST_F(ForkTest, CopiesThePathWithChildRowsParticipantsAndSettings) {
  const auto src = conversation("Trip planning");
  const auto q = message(src, "where to go");
  // No parent is passed, yet the fork later shows this answer under the question: the fixture
  // continues from the message before it.
  const auto a = message(src, "answer", std::nullopt, "assistant");
  message(src, "after the fork point");
  // Passing q.id makes this a sibling of the answer. It also becomes the path the source lists,
  // which is why the source is later expected to read "where to go", "other branch".
  message(src, "other branch", q.id);

  const auto search = db::create_search_result(db, {a.id, "beaches", "engine", 3, 1, "2026-01-01T00:00:00+00:00"});
  db::update_search_result_items(db, search.id, {{"Beach", "https://b", "sand"}});
  // This result belongs to q while the decision using it belongs to a, so the reference crosses
  // messages and must come out empty in the copy.
  const auto elsewhere = db::create_search_result(db, {q.id, "other", "engine", 0, 0, "2026-01-01T00:00:00+00:00"});
  // The last number of each child row of a, from 0 here to 6 for the code execution, sets the
  // order in which the steps are expected back.
  db::create_search_decision(db, {a.id, "needs search", true, "beaches", search.id, 0});
  db::create_search_decision(db, {a.id, "foreign result", true, "x", elsewhere.id, 1});
  db::create_thinking_step(db, a.id, "thinking", std::nullopt, 2);
  db::create_tool_call(db, {.call_id = "toolu_1", .message_id = a.id, .tool_name = "web", .display_order = 3});
  db::create_content_block(db, {a.id, "text", 4});
  const auto gone = db::create_content_block(db, {a.id, "deleted", 5});
  // Soft-deleting the row at position 5 leaves a gap: the copy must pass over it, so only one
  // content_block shows up in the expected steps.
  exec("UPDATE content_blocks SET deleted_at = 'now' WHERE id = ?", gone.id);
  exec(
      "INSERT INTO code_executions (id, message_id, language, code, display_order, created_at) VALUES ('ce', ?, 'py', "
      "'print(1)', 6, 'then')",
      a.id);
  // The attachment hangs on q and the fetched page on a, so links are tested on both copied
  // messages.
  const auto file = db::create_file_attachment(db, {"a.png", 1, "image/png", "files/h.png", "h"});
  db::link_message_attachment(db, q.id, file.id, std::nullopt);
  NewFetchResult page;
  page.url = "https://page";
  page.storage_path = "fetch/p.md";
  page.content_type = "text/markdown";
  const auto fetched = db::create_fetch_result(db, page);
  db::link_message_context(db, a.id, ContextKind::FetchResult, fetched.id, std::nullopt);
  // Owner and away differ from the member and active expected in the fork, so a plain copy of the
  // row would fail the test.
  exec(
      "INSERT INTO conversation_participants (id, conversation_id, participant_type, participant_id, role, status, "
      "joined_at) VALUES ('p1', ?, 'assistant', 'as-1', 'owner', 'away', 'then')",
      src);
  models::UpdateConversationSettingsRequest settings;
  settings.working_directory = std::optional<std::string>("/src/dir");
  db::update_conversation_settings(db, src, settings);

  // Forking at the answer must leave out both its child, "after the fork point", and the sibling
  // branch.
  const auto fork = db::fork_conversation(db, src, a.id);
  EXPECT_NE(fork.id, src);
  EXPECT_EQ(fork.title, "Trip planning");
  EXPECT_EQ(fork.last_message, "answer");
  EXPECT_THAT(path_of(fork.id), ElementsAre("where to go", "answer"));
  EXPECT_THAT(path_of(src), ElementsAre("where to go", "other branch"));  // the source is untouched

  const auto copied = db::list_messages_by_conversation(db, fork.id, std::nullopt, std::nullopt);
  // A copied message keeps its original creation time; only updated_at takes the time of the fork.
  EXPECT_EQ(copied[0].created_at, q.created_at);
  EXPECT_FALSE(copied[0].parent_id);
  // The parent link has to name the copied question, not q, or the fork would hang on the source's
  // tree.
  EXPECT_EQ(copied[1].parent_id, copied[0].id);
  // The time stamped on the copied message serves as the reference: the conversation row and the
  // copied search result must carry exactly the same value.
  const auto t2 = value("SELECT updated_at FROM messages WHERE id = ?", copied[1].id);
  EXPECT_EQ(value("SELECT updated_at FROM conversations WHERE id = ?", fork.id), t2);

  // Child rows: live ones only, all stamped with the fork time, decisions re-pointed within the message.
  const auto steps = db::get_message_steps(db, copied[1].id);
  std::vector<std::string> kinds;
  for (const auto& s : steps) kinds.emplace_back(models::process_step_type(s));
  EXPECT_THAT(kinds, ElementsAre("search_decision", "search_decision", "thinking", "tool_call", "content_block",
                                 "code_execution"));
  const auto decisions = db::get_search_decisions_by_message(db, copied[1].id);
  const auto copied_search = db::get_search_results_by_message(db, copied[1].id);
  ASSERT_EQ(copied_search.size(), 1u);
  // The first decision pointed at a result of its own message, so it follows to that result's new
  // id. The second pointed at a result of q and loses its reference.
  EXPECT_EQ(decisions[0].search_result_id, copied_search[0].id);
  EXPECT_FALSE(decisions[1].search_result_id);
  EXPECT_EQ(copied_search[0].created_at, *t2);
  EXPECT_EQ(db::get_search_result_items(db, copied_search[0].id).size(), 1u);
  EXPECT_EQ(db::get_tool_calls_by_message(db, copied[1].id)[0].call_id, "toolu_1");
  // Copied tool calls carry an empty updated_at rather than the fork time.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tool_calls WHERE message_id = ? AND updated_at = ''", copied[1].id), 1);
  EXPECT_EQ(db::get_message_attachments(db, copied[0].id).size(), 1u);
  // The context link is copied but the fetched page is shared, so the id is still that of the
  // original page.
  EXPECT_EQ(std::get<models::FetchResult>(db::get_message_contexts(db, copied[1].id).at(0)).id, fetched.id);

  const auto participants = db::list_conversation_participants(db, fork.id);
  ASSERT_EQ(participants.size(), 1u);
  EXPECT_EQ(participants[0].role, "member");
  EXPECT_EQ(participants[0].status, "active");
  EXPECT_EQ(db::get_conversation_settings(db, fork.id).working_directory, "/src/dir");

  // The copies are searchable once the fork returns.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE conversation_id = ?", fork.id), 2);
}

TEST_F(ForkTest, ForkAtTheRootAndDefaultSettings) {
  const auto src = conversation();
  const auto root = message(src, "root");
  message(src, "child");
  const auto fork = db::fork_conversation(db, src, root.id);
  const auto path = db::list_messages_by_conversation(db, fork.id, std::nullopt, std::nullopt);
  ASSERT_EQ(path.size(), 1u);
  EXPECT_FALSE(path[0].parent_id);
  // The active message must be the copied root; the source's root id would point outside the fork.
  EXPECT_EQ(fork.active_message_id, path[0].id);
  EXPECT_TRUE(db::list_conversation_participants(db, fork.id).empty());
  // A source without settings gives the fork a stored row of the defaults.
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation_settings WHERE conversation_id = ? AND use_provider_defaults = 1",
                  fork.id),
            1);
}

TEST_F(ForkTest, ChecksComeFirstAndWriteNothing) {
  const auto src = conversation();
  const auto other = conversation();
  const auto a = message(src, "a");
  // b continues from a, so damage to a later breaks the chain of b.
  const auto b = message(src, "b");
  // Counted after both conversations exist and compared at the end, so a conversation row left
  // behind by any failed fork would show.
  const auto before = count("SELECT COUNT(*) FROM conversations");

  EXPECT_EQ(error_of([&] { db::fork_conversation(db, "missing", a.id); }), "Source conversation not found");
  EXPECT_EQ(error_of([&] { db::fork_conversation(db, src, "missing"); }), "Target message not found");
  // The message exists but lives in src, which must be told apart from a message that is not found
  // at all.
  EXPECT_EQ(error_of([&] { db::fork_conversation(db, other, a.id); }),
            fmt::format("Message {} does not belong to conversation {}", a.id, other));
  // The target b stays live and only its ancestor goes, so the error has to come from the walk up
  // and name a.
  exec("UPDATE messages SET deleted_at = 'now' WHERE id = ?", a.id);
  EXPECT_EQ(error_of([&] { db::fork_conversation(db, src, b.id); }), "Broken parent chain at " + a.id);

  // Damaged links that loop stop the walk with an error instead of running on.
  exec("UPDATE messages SET deleted_at = NULL, parent_id = ? WHERE id = ?", b.id, a.id);
  // With a now pointing back to b, the walk goes b, a, b and reports the first id it meets twice.
  EXPECT_EQ(error_of([&] { db::fork_conversation(db, src, b.id); }), "Parent chain loops at " + b.id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), before);
}

}  // namespace
}  // namespace lumadrift::app
