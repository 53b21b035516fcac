/*
 * Exercises both histories through their store functions on the fixture's device-local database:
 * trimming, replacement of repeated entries, caps, order and deletion. Order checks mostly rely on
 * consecutive calls listing in call order; the one tie on equal times is set up with direct SQL.
 * Each history is also checked to survive or ignore what happens to the other where they share a
 * test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/src/db/histories.h"
#include "app/src/db/testing/store_fixture.h"

namespace lumadrift::app {
namespace {

using ::testing::ElementsAre;
using testing::StoreTest;

class HistoriesTest : public StoreTest {
 protected:
  // Starts each test from an empty input history, whatever the fixture put there. The translation
  // table is not cleared here.
  void SetUp() override { db.local().execute("DELETE FROM prompt_history"); }
  // The source language is fixed to "en", so two calls collide exactly when the trimmed source and
  // the target agree.
  std::optional<models::TranslationHistoryEntry> translate(std::string source, std::string result,
                                                           std::string target = "de",
                                                           std::optional<std::string> model = std::nullopt) {
    return db::add_translation_history_entry(db,
                                             {std::move(source), std::move(result), "en", std::move(target), model});
  }
};

TEST_F(HistoriesTest, InputHistoryKeepsOneEntryPerTrimmedTextNewestFirst) {
  db::add_prompt_history_entry(db, "hello");
  db::add_prompt_history_entry(db, "world");
  // Trims to "hello" and lands on the first row, lifting it above "world". The call after it trims
  // to nothing and stores nothing, so two rows remain.
  db::add_prompt_history_entry(db, "  hello \n");
  db::add_prompt_history_entry(db, " \t ");
  EXPECT_THAT(db::get_prompt_history(db), ElementsAre("hello", "world"));
  EXPECT_EQ(db.local().query_value<int64_t>("SELECT COUNT(*) FROM prompt_history"), 2);
}

TEST_F(HistoriesTest, InputHistoryIsCappedAtOneHundred) {
  // Inputs 0 to 100 are 101 texts: the last insert pushes out "input 0" and leaves "input 1" as
  // the oldest.
  for (int i = 0; i <= 100; ++i) db::add_prompt_history_entry(db, "input " + std::to_string(i));
  auto history = db::get_prompt_history(db);
  ASSERT_EQ(history.size(), 100u);
  EXPECT_EQ(history.front(), "input 100");
  EXPECT_EQ(history.back(), "input 1");
  // An old text again moves to the top without removing anything.
  db::add_prompt_history_entry(db, "input 50");
  history = db::get_prompt_history(db);
  EXPECT_EQ(history.size(), 100u);
  EXPECT_EQ(history.front(), "input 50");
}

TEST_F(HistoriesTest, TranslationsReplacePerSourceAndLanguagePair) {
  const auto first = translate(" Good morning ", "Guten Morgen");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->source_text, "Good morning");
  translate("Thanks", "Danke");
  // Same trimmed source and same en/de pair as the first call, so the entry keeps its id and takes
  // the new text and model.
  const auto again = translate("Good morning", "Morgen!", "de", "model-2");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(again->model_id, "model-2");
  // Another target language makes another key, so this adds a third entry beside "Thanks" and the
  // German one.
  translate("Good morning", "Bonjour", "fr");
  const auto list = db::list_translation_history(db);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].translated_text, "Bonjour");
  // The replaced entry took a new time, which puts it ahead of "Thanks" although it was first
  // created earlier.
  EXPECT_EQ(list[1].translated_text, "Morgen!");

  EXPECT_FALSE(translate("  ", "x"));
  EXPECT_FALSE(translate("x", " "));
  EXPECT_EQ(db::list_translation_history(db).size(), 3u);

  db::delete_translation_history_entry(db, first->id);
  // The second delete of the same id finds no row and must pass quietly.
  db::delete_translation_history_entry(db, first->id);
  EXPECT_EQ(db::list_translation_history(db).size(), 2u);
  // An input stored just before the clearing shows that emptying the translations leaves the other
  // history alone.
  db::add_prompt_history_entry(db, "kept");
  db::clear_translation_history(db);
  EXPECT_TRUE(db::list_translation_history(db).empty());
  EXPECT_THAT(db::get_prompt_history(db), ElementsAre("kept"));
}

TEST_F(HistoriesTest, TranslationHistoryIsCappedAndListsTiesByLargerId) {
  // 201 entries against a cap of 200, so "text 0" is dropped. Checking every returned entry shows
  // that the trimming does not cost the row just added.
  for (int i = 0; i <= 200; ++i) {
    const auto e = translate("text " + std::to_string(i), "t");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->source_text, "text " + std::to_string(i));
  }
  const auto list = db::list_translation_history(db);
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.front().source_text, "text 200");
  EXPECT_EQ(list.back().source_text, "text 1");

  db::clear_translation_history(db);
  // Both rows have the same created_at, so the id alone decides and "b" must come before "a".
  db.local().execute(
      "INSERT INTO translation_history (id, source_text, translated_text, source_language, target_language, "
      "created_at) VALUES ('a', 's1', 't', 'en', 'de', 'same'), ('b', 's2', 't', 'en', 'de', 'same')");
  EXPECT_EQ(db::list_translation_history(db).front().id, "b");
}

// Texts pasted from other programs often end in no-break or ideographic spaces.
TEST_F(HistoriesTest, HistoriesTrimUnicodeWhiteSpace) {
  db::add_prompt_history_entry(db, "\u3000hello\u00a0\u2003");
  // Made up entirely of Unicode white space, including a line separator, so it counts as empty and
  // is not stored.
  db::add_prompt_history_entry(db, "\u3000\u2028\u00a0");
  EXPECT_THAT(db::get_prompt_history(db), ElementsAre("hello"));

  // Different white space characters sit at either end of both texts, so each end of each field is
  // tested.
  const auto entry = translate("\u00a0source\u3000", "\u2003translated\u205f");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->source_text, "source");
  EXPECT_EQ(entry->translated_text, "translated");
  EXPECT_EQ(translate("text", "\u3000\u00a0"), std::nullopt);
}

}  // namespace
}  // namespace lumadrift::app
