#include "app/src/turn/participants.h"

#include <gmock/gmock.h>

#include "app/src/db/participants.h"
#include "app/src/turn/testing/turn_fixture.h"

namespace lumadrift::app::chat {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

class EnsureParticipantsTest : public testing::TurnFixture {
 protected:
  std::vector<std::pair<std::string, std::optional<std::string>>> members(const std::string& conversation_id) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    for (const auto& p : db::list_conversation_participants(db, conversation_id))
      out.emplace_back(p.participant_type, p.participant_id);
    return out;
  }
};

TEST_F(EnsureParticipantsTest, AddsSelfUserThenModelOnce) {
  const auto me = self_user();
  const auto m1 = model(provider(), "gpt-a");
  const auto m2 = model(provider(), "gpt-b");
  const auto c = conversation();
  ensure_participants(db, c, m1, std::nullopt);
  ensure_participants(db, c, m1, std::nullopt);
  EXPECT_THAT(members(c), ElementsAre(Pair("user", me), Pair("model", m1)));
  ensure_participants(db, c, m2, std::nullopt);
  EXPECT_THAT(members(c), ElementsAre(Pair("user", me), Pair("model", m1), Pair("model", m2)));
  const auto rows = db::list_conversation_participants(db, c);
  EXPECT_EQ(rows[0].role, "member");
  EXPECT_EQ(rows[0].status, "active");
}

TEST_F(EnsureParticipantsTest, AssistantTurnAddsTheAssistantNotItsModel) {
  const auto me = self_user();
  const auto m = model(provider(), "gpt-a");
  const auto a = assistant("Helper", m);
  const auto c = conversation();
  ensure_participants(db, c, m, a);
  EXPECT_THAT(members(c), ElementsAre(Pair("user", me), Pair("assistant", a)));
}

TEST_F(EnsureParticipantsTest, AnyUserParticipantCountsAsPresent) {
  self_user();
  const auto c = conversation();
  db::add_conversation_participant(db, {c, "user", "someone-else", "Other"});
  ensure_participants(db, c, std::nullopt, std::nullopt);
  EXPECT_THAT(members(c), ElementsAre(Pair("user", "someone-else")));
}

TEST_F(EnsureParticipantsTest, MissingRowsAreLoggedAndSkipped) {
  const auto c = conversation();
  ensure_participants(db, c, std::string("no-such-model"), std::nullopt);
  EXPECT_TRUE(members(c).empty());
  EXPECT_TRUE(logged("⚠️  [send_message] No self user found"));
  EXPECT_TRUE(logged("⚠️  [send_message] Model not found: no-such-model"));
}

}  // namespace
}  // namespace lumadrift::app::chat
