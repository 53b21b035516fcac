/*
 * Checks participant rows, the display summary and the conversation look-ups on a store fixture.
 * Participants are added through the store, while users, models and assistants are planted by
 * direct SQL, so the summary can meet rows that are complete, tombstoned or absent. The look-up
 * test makes more conversations than one page holds and then narrows to two whose settings differ.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/src/db/conversation_settings.h"
#include "app/src/db/conversations.h"
#include "app/src/db/participants.h"
#include "app/src/db/testing/store_fixture.h"
#include "platform/base/error.h"
#include "platform/sqlite/error.h"

namespace lumadrift::app {
namespace {

using testing::StoreTest;

class ParticipantsTest : public StoreTest {
 protected:
  // Fills the request by position: conversation, type, id, name. Without a name the summary has to
  // find one in the joined tables.
  models::ConversationParticipant add(const std::string& c, std::string type, std::optional<std::string> id,
                                      std::optional<std::string> name = std::nullopt) {
    return db::add_conversation_participant(db, {c, std::move(type), std::move(id), std::move(name)});
  }
  // The id doubles as username. The background is always '#123', so its presence in a summary
  // shows that the users row was joined. 'now' is stored as plain text, not as a time.
  void user_row(const std::string& id, const std::string& name, std::optional<std::string> avatar_type) {
    exec(
        "INSERT INTO users (id, username, display_name, avatar_type, avatar_bg, created_at, updated_at) VALUES (?, ?, "
        "?, ?, '#123', 'now', 'now')",
        id, id, name, avatar_type);
  }
};

TEST_F(ParticipantsTest, AddListAndRemove) {
  const auto c = conversation();
  EXPECT_TRUE(db::list_conversation_participants(db, c).empty());
  const auto p = add(c, "user", "u-1");
  EXPECT_EQ(p.role, "member");
  EXPECT_EQ(p.status, "active");
  // The participant row does not take a name from elsewhere; that happens in the summary.
  EXPECT_FALSE(p.display_name);
  ASSERT_EQ(db::list_conversation_participants(db, c).size(), 1u);

  db::remove_conversation_participant(db, p.id);
  db::remove_conversation_participant(db, p.id);  // again: nothing to do
  EXPECT_TRUE(db::list_conversation_participants(db, c).empty());
  // The triple stays taken by the tombstone.
  try {
    add(c, "user", "u-1");
    // Reached only if the insert was accepted, which would be the failure.
    FAIL();
  } catch (const sqlite::SqliteError& e) {
    EXPECT_EQ(e.primary_code(), 19);  // SQLITE_CONSTRAINT
  }
  // Rows without participant id never collide; a missing conversation fails its foreign key.
  add(c, "model", std::nullopt);
  // Identical to the row before it, yet accepted, because SQLite treats NULLs in a unique key as
  // distinct.
  add(c, "model", std::nullopt);
  EXPECT_EQ(db::list_conversation_participants(db, c).size(), 2u);
  EXPECT_THROW(add("no-such-conversation", "user", "u-1"), Error);
}

TEST_F(ParticipantsTest, SummaryNamesAndAvatarsAsTheUserInterfaceShowsThem) {
  const auto c = conversation();
  // This user has an avatar type of her own but is the one asking, so nothing of the row may
  // appear.
  user_row("me", "Me", "image");
  // With no avatar type stored, the summary must fall back to 'text' and still carry the
  // background.
  user_row("friend", "Friend", std::nullopt);
  exec(
      "INSERT INTO providers (id, name, provider_type, created_at, updated_at) VALUES ('p', 'P', 'openai', 'now', "
      "'now')");
  exec(
      "INSERT INTO models (id, name, provider_id, model_id, created_at, updated_at) VALUES ('m', 'Model M', 'p', "
      "'mm', 'now', 'now')");
  // Neither assistant gets a background, hence the "-" in the expected line for Helper.
  exec(
      "INSERT INTO assistants (id, name, system_prompt, model_id, avatar_type, avatar_text, created_at, updated_at) "
      "VALUES ('a-live', 'Helper', '', 'm', 'emoji', 'H', 'now', 'now'), ('a-gone', 'Gone', '', 'm', 'emoji', 'G', "
      "'now', 'now')");
  add(c, "user", "me");
  add(c, "user", "friend");
  add(c, "user", std::nullopt, "Anonymous");  // NULL id: the exclusion test is NULL, so it drops out
  add(c, "assistant", "a-live");
  add(c, "assistant", "a-gone");
  add(c, "assistant", "a-missing");
  add(c, "model", "m");
  add(c, "model", "no-such-model");
  // Deleted after joining, so its participant row is still live and only the assistant's own
  // deletion can hide it.
  exec("UPDATE assistants SET deleted_at = 'now' WHERE id = 'a-gone'");

  const auto rows = db::get_conversation_participant_summary(db, c, "me");
  std::vector<std::string> seen;
  for (const auto& s : rows) {
    // Flattens a row to type:name:avatar type:background:text, with "-" for an absent value, so
    // one matcher covers contents and order.
    seen.push_back(fmt::format("{}:{}:{}:{}:{}", s.participant_type, s.display_name, s.avatar_type,
                               s.avatar_bg.value_or("-"), s.avatar_text.value_or("-")));
  }
  // Eight were added; "me", the user without an id and the deleted assistant drop out, which
  // leaves five in joining order.
  EXPECT_THAT(seen,
              ::testing::ElementsAre("user:Friend:text:#123:-", "assistant:Helper:emoji:-:H",
                                     "assistant:Unknown:text:-:-", "model:Model M:text:-:-", "model:Unknown:text:-:-"));
  // The tombstoned assistant leaves the summary but stays a participant.
  EXPECT_EQ(db::list_conversation_participants(db, c).size(), 8u);
}

TEST_F(ParticipantsTest, ConversationLookupsByParticipantPresetAndPrompt) {
  std::vector<std::string> ids;
  // Two more than the cap of 50, so a result of 50 proves the cut and not just the number of rows.
  for (int i = 0; i < 52; ++i) {
    ids.push_back(conversation());
    add(ids.back(), "assistant", "a-1");
  }
  EXPECT_EQ(db::list_conversation_ids_by_participant(db, "assistant", "a-1", std::nullopt).size(), 50u);
  EXPECT_EQ(db::list_conversation_ids_by_participant(db, "assistant", "a-1", 1000).size(), 50u);
  // Zero and negative limits are raised to 1.
  EXPECT_EQ(db::list_conversation_ids_by_participant(db, "assistant", "a-1", 0).size(), 1u);
  EXPECT_EQ(db::list_conversation_ids_by_participant(db, "assistant", "a-1", -5).size(), 1u);
  const auto three = db::list_conversation_ids_by_participant(db, "assistant", "a-1", 3);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0], ids.back());  // most recently updated first (the newest conversation)
  db::delete_conversation(db, ids.back());
  // The participant row was not touched, so it is the conversation's own deletion that removes it
  // from the result.
  EXPECT_NE(db::list_conversation_ids_by_participant(db, "assistant", "a-1", 1)[0], ids.back());

  exec(
      "INSERT INTO model_parameter_presets (id, name, created_at, updated_at) VALUES ('preset', 'Mine', 'now', 'now')");
  exec("INSERT INTO prompts (id, name, content, created_at, updated_at) VALUES ('prompt', 'P', 'x', 'now', 'now')");
  const auto uses = ids[0];
  const auto custom = ids[1];
  models::UpdateConversationSettingsRequest req;
  // Both switches must be off for the selected preset to apply.
  req.use_provider_defaults = false;
  req.use_custom_parameters = false;
  req.selected_preset_id = std::optional<std::string>("preset");
  req.user_prompt_mode = models::PromptMode::Existing;
  req.selected_user_prompt_id = std::optional<std::string>("prompt");
  db::update_conversation_settings(db, uses, req);
  // The second conversation keeps the same preset and prompt ids but overrides both, so the
  // look-ups may return only the first.
  req.use_custom_parameters = true;
  req.user_prompt_mode = models::PromptMode::Custom;
  db::update_conversation_settings(db, custom, req);
  EXPECT_EQ(db::list_conversation_ids_by_preset(db, "preset", std::nullopt), std::vector<std::string>{uses});
  EXPECT_EQ(db::list_conversation_ids_by_prompt(db, "prompt", std::nullopt), std::vector<std::string>{uses});
  // The conversation itself stays live; deleting its settings alone ends the match.
  db::delete_conversation_settings(db, uses);
  EXPECT_TRUE(db::list_conversation_ids_by_preset(db, "preset", std::nullopt).empty());
}

}  // namespace
}  // namespace lumadrift::app
