/*
 * Checks that the newest live compaction of a conversation is found, across a tombstone and a
 * second conversation's records.
 */
#include <gtest/gtest.h>

#include "app/src/db/compactions.h"
#include "app/src/db/testing/store_fixture.h"
#include "platform/base/error.h"

namespace lumadrift::app {
namespace {

using testing::StoreTest;

class CompactionsTest : public StoreTest {};

TEST_F(CompactionsTest, LatestLiveCompactionOfAConversation) {
  const auto c = conversation();
  const auto other = conversation();
  EXPECT_FALSE(db::latest_active_compaction(db, c));

  // The token count does not fit in 32 bits, so the comparison further down fails if it is
  // narrowed on the way in or out.
  const auto first = db::create_compaction(db, {c, "older summary", "m-1", 5'000'000'000, "soft", std::nullopt});
  EXPECT_EQ(value("SELECT updated_at FROM compactions WHERE id = ?", first.id), first.created_at);
  const auto second = db::create_compaction(db, {c, "", "m-9", 10, "snapcompact", std::string("{\"pages\":[]}")});
  // Made last but for another conversation, so it would be returned below if the query ignored the
  // conversation id.
  db::create_compaction(db, {other, "elsewhere", "x", 1, "soft", std::nullopt});

  auto latest = db::latest_active_compaction(db, c);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->id, second.id);
  EXPECT_EQ(latest->archive_json, "{\"pages\":[]}");

  // Tombstoning the newer record must bring the older one back as the latest.
  exec("UPDATE compactions SET deleted_at = 'now' WHERE id = ?", second.id);
  latest = db::latest_active_compaction(db, c);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->id, first.id);
  EXPECT_EQ(latest->tokens_before, 5'000'000'000);
  EXPECT_FALSE(latest->archive_json);

  EXPECT_THROW(db::create_compaction(db, {"no-such-conversation", "s", "m", 0, "soft", std::nullopt}), Error);
}

}  // namespace
}  // namespace lumadrift::app
