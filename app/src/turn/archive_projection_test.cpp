// Continuation archives stored by earlier versions read back through their chain, also when sync has
// merged two devices' records into one conversation or an earlier record cannot be read.

#include "app/src/turn/archive_projection.h"

#include <gtest/gtest.h>

#include "app/src/db/compactions.h"
#include "app/src/db/testing/store_fixture.h"

namespace lumadrift::app::chat {
namespace {

namespace snap = agent::snapcompact;

class ArchiveChain : public testing::StoreTest {
 protected:
  // Stores a record whose archive adds `adds` to the full source `on`, created at second `at` of the
  // day: a whole archive when `on` is empty, else a continuation in the older stored form, which
  // kept only the added text after the offset of the source it continued.
  models::Compaction record(const std::string& on, const std::string& adds, int at,
                            std::optional<std::string> json = std::nullopt) {
    snap::SnapcompactArchive archive;
    archive.shape = "grid";
    archive.provider = "custom_openai";
    archive.source_text = adds;
    std::string stored = snap::archive_to_json(snap::persisted_shell(archive));
    if (!on.empty()) stored.insert(stored.size() - 1, fmt::format(",\"source_offset\":{}", on.size()));
    if (json) stored = *json;
    auto r = db::create_compaction(db, {c, "notice " + std::to_string(at), first, 0, "snapcompact", stored});
    exec("UPDATE compactions SET created_at = ? WHERE id = ?", fmt::format("2026-01-01T00:00:{:02}Z", at), r.id);
    return r;
  }
  std::string source_of(const models::Compaction& r) {
    auto a = stored_archive(db, r);
    return a ? a->source_text : "<nothing>";
  }

  std::string c = conversation();
  std::string first = message(c, "hello").id;
};

TEST_F(ArchiveChain, EachContinuationRebuildsOnTheRecordItWasBuiltOn) {
  const std::string one = "one", a = "\n\nfrom a", b = "\n\nfrom b";
  record("", one, 1);
  const auto r2 = record(one, a, 2);
  const auto r3 = record(one + a, "\n\nthird", 3);
  EXPECT_EQ(source_of(r3), one + a + "\n\nthird");

  // Two devices compacted the same conversation on r1; sync merged both records.
  const auto r2b = record(one, b, 4);
  EXPECT_EQ(source_of(r2), one + a);
  EXPECT_EQ(source_of(r2b), one + b);
  EXPECT_EQ(previous_transcript_source(db, r2b), one + b);

  // A record stored whole reads alone beside the older continuations.
  const auto whole = record("", one + a + "\n\nthird\n\nfourth", 5);
  EXPECT_EQ(source_of(whole), one + a + "\n\nthird\n\nfourth");
  EXPECT_EQ(source_of(r3), one + a + "\n\nthird");
}

// A chain broken by an unreadable record falls back to the last record that rebuilds, never to the
// notice alone.
TEST_F(ArchiveChain, ABrokenChainFallsBackToTheLastRecordThatRebuilds) {
  const std::string one = "one", two = "\n\ntwo", three = "\n\nthree";
  record("", one, 1);
  record(one, two, 2, std::string("{not json"));
  const auto r3 = record(one + two, three, 3);
  EXPECT_EQ(source_of(r3), one + three);
  EXPECT_EQ(previous_transcript_source(db, r3), one + three);

  // A record that does not parse itself shows the last archive before it.
  const auto r4 = record("", "", 4, std::string("{not json"));
  EXPECT_EQ(source_of(r4), one + three);
}

}  // namespace
}  // namespace lumadrift::app::chat
