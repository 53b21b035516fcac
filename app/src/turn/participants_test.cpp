/*
 * Checks which participants a turn adds to a conversation and how the inserts are committed. The
 * first tests call ensure_participants and compare the stored list through members. The last two
 * pass the result of missing_participants to save_user_message, as a send does, and look at the
 * message and the participants together.
 */
#include "app/src/turn/participants.h"

#include <fstream>

#include <gmock/gmock.h>

#include "app/src/commands/chat/chat_commands.h"
#include "app/src/db/participants.h"
#include "app/src/turn/testing/turn_app.h"
#include "app/src/turn/testing/turn_fixture.h"
#include "platform/base/uuid.h"

namespace lumadrift::app::chat {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

class EnsureParticipantsTest : public testing::TurnFixture {
 protected:
  // Keeps the order of the store's list, which lets the tests check that later participants come
  // after earlier ones.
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
  // The repeated call must find both rows and add nothing. The later turn with another model adds
  // that model and leaves the first in place.
  ensure_participants(db, c, m1, std::nullopt);
  EXPECT_THAT(members(c), ElementsAre(Pair("user", me), Pair("model", m1)));
  ensure_participants(db, c, m2, std::nullopt);
  EXPECT_THAT(members(c), ElementsAre(Pair("user", me), Pair("model", m1), Pair("model", m2)));
  const auto rows = db::list_conversation_participants(db, c);
  // The request sets neither role nor status, so these are the values a new row gets by default.
  EXPECT_EQ(rows[0].role, "member");
  EXPECT_EQ(rows[0].status, "active");
}

TEST_F(EnsureParticipantsTest, AssistantTurnAddsTheAssistantNotItsModel) {
  const auto me = self_user();
  const auto m = model(provider(), "gpt-a");
  const auto a = assistant("Helper", m);
  const auto c = conversation();
  // Both ids are passed, and the assistant's must win.
  ensure_participants(db, c, m, a);
  EXPECT_THAT(members(c), ElementsAre(Pair("user", me), Pair("assistant", a)));
}

TEST_F(EnsureParticipantsTest, AnyUserParticipantCountsAsPresent) {
  // A self user exists here, so its absence from the list shows that the other user already
  // satisfied the check.
  self_user();
  const auto c = conversation();
  db::add_conversation_participant(db, {c, "user", "someone-else", "Other"});
  ensure_participants(db, c, std::nullopt, std::nullopt);
  EXPECT_THAT(members(c), ElementsAre(Pair("user", "someone-else")));
}

TEST_F(EnsureParticipantsTest, MissingRowsAreLoggedAndSkipped) {
  const auto c = conversation();
  // No self user was created, so both lookups fail. Both log lines must appear, which shows that
  // the first failure does not end the second step.
  ensure_participants(db, c, std::string("no-such-model"), std::nullopt);
  EXPECT_TRUE(members(c).empty());
  EXPECT_TRUE(logged("⚠️  [send_message] No self user found"));
  EXPECT_TRUE(logged("⚠️  [send_message] Model not found: no-such-model"));
}

// The file change counter of the main file's header, which every commit moves on by one.
uint32_t commits_of(const std::string& path) {
  // SQLite keeps this counter as a big-endian number in bytes 24 to 27, so 28 bytes are enough.
  // The buffer starts at zero, and a file that cannot be opened reads as 0.
  unsigned char header[28] = {};
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(header), sizeof header);
  // Puts the most significant byte first: bytes 0, 0, 1, 2 give 1 * 256 + 2 = 258.
  return uint32_t{header[24]} << 24 | uint32_t{header[25]} << 16 | uint32_t{header[26]} << 8 | header[27];
}

// A conversation's first send writes its message and its participants in one commit, so the turn
// waits for one commit's flushes rather than three.
TEST_F(EnsureParticipantsTest, AFirstSendStoresItsMessageAndParticipantsInOneCommit) {
  const auto me = self_user();
  const auto m = model(provider(), "gpt-a");
  const auto c = conversation();
  // Built over the fixture's own directory, so the send writes to the database that db reads.
  const auto state = testing::turn_state(dir);
  // Taken after the setup rows are stored, so that only the send itself is counted.
  const uint32_t before = commits_of(dir.main_path());
  const auto missing = missing_participants(db, c, m, std::nullopt);
  const auto message = save_user_message(*state, c, "hello", std::nullopt, uuid_v7(), missing);
  // The message and two participants are three rows; separate commits would move the counter by
  // three.
  EXPECT_EQ(commits_of(dir.main_path()), before + 1);
  EXPECT_THAT(members(c), ElementsAre(Pair("user", me), Pair("model", m)));
  EXPECT_EQ(db::get_message(db, message.id)->content, "hello");
  // The next send finds them and writes only its message.
  EXPECT_TRUE(missing_participants(db, c, m, std::nullopt).empty());
}

// A participant the store refuses is logged and skipped; the message still goes in.
TEST_F(EnsureParticipantsTest, ARefusedParticipantLeavesTheMessageStored) {
  self_user();
  const auto c = conversation();
  const auto state = testing::turn_state(dir);
  auto missing = missing_participants(db, c, std::nullopt, std::nullopt);
  // With neither model nor assistant only the self user can be missing, and front below needs that
  // one entry.
  ASSERT_EQ(missing.size(), 1u);
  missing.push_back(missing.front());  // the same row twice: the second breaks the unique rule
  const auto message = save_user_message(*state, c, "hello", std::nullopt, uuid_v7(), missing);
  // The first copy went in and stays, although the second was refused on the same connection.
  EXPECT_EQ(members(c).size(), 1u);
  EXPECT_TRUE(db::get_message(db, message.id));
  EXPECT_TRUE(logged("✅ [send_message] Added self user as participant"));
  const std::vector<std::string> lines = logged();
  // Matches by prefix because the rest of the line is the store's own error text, and expects
  // exactly one failure.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.starts_with("⚠️  [send_message] Failed to add self user: ");
                          }),
            1);
}

}  // namespace
}  // namespace lumadrift::app::chat
