#include "app/src/search/postings/postings.h"

#include <algorithm>
#include <limits>
#include <map>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/src/db/conversations.h"
#include "app/src/db/messages.h"
#include "app/src/db/testing/store_fixture.h"
#include "app/src/search/fts.h"
#include "app/src/search/rebuild/fts_rebuild.h"
#include "app/src/search/rebuild/postings_build.h"
#include "app/src/text/tokenize.h"
#include "platform/base/error.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {
namespace {

using testing::StoreTest;

// The page as the index alone ranks it: every match by bm25 then row id, live messages only, cut
// at the offset. The ranking from postings must give exactly this.
std::vector<std::string> index_page(sqlite::Connection& db, const std::vector<std::string>& words, int64_t limit,
                                    int64_t offset) {
  std::vector<std::string> out;
  auto st = db.query(
      "SELECT m.id FROM (SELECT rowid AS r, message_id, bm25(messages_fts) AS s FROM messages_fts WHERE messages_fts "
      "MATCH ?) f JOIN messages m ON m.id = f.message_id LEFT JOIN conversations c ON c.id = m.conversation_id WHERE "
      "m.deleted_at IS NULL AND (c.id IS NULL OR c.deleted_at IS NULL) ORDER BY f.s, f.r LIMIT ? OFFSET ?",
      fts_match_expression(words), limit, offset);
  while (st.step()) out.push_back(st.get<std::string>(0));
  return out;
}

// Every match's (row, bm25) by the index, best first.
std::vector<std::pair<int64_t, double>> index_scores(sqlite::Connection& db, const std::vector<std::string>& words) {
  std::vector<std::pair<int64_t, double>> out;
  auto st =
      db.query("SELECT rowid, bm25(messages_fts) AS s FROM messages_fts WHERE messages_fts MATCH ? ORDER BY s, rowid",
               fts_match_expression(words));
  while (st.step()) out.emplace_back(st.get<int64_t>(0), st.get<double>(1));
  return out;
}

// Every index term found in `min_rows` rows or more that a search word can stand for, with its row
// count, counted from the index's own rows.
std::map<std::string, int64_t> frequent_index_terms(sqlite::Connection& db, int64_t min_rows) {
  const IndexTokenizer tokenizer(db);
  std::map<std::string, int64_t> rows;
  auto st = db.query("SELECT content FROM messages_fts");
  while (st.step()) {
    auto tokens = tokenizer.document_tokens(st.get<std::optional<std::string>>(0).value_or(""));
    std::sort(tokens.begin(), tokens.end());
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    for (const auto& token : tokens) ++rows[token];
  }
  std::erase_if(rows, [&](const auto& term) {
    return term.second < min_rows || single_index_term(db, term.first) != term.first;
  });
  return rows;
}

class FtsPostingsTest : public StoreTest {
 protected:
  std::vector<std::string> page(const std::string& query, int64_t limit, int64_t offset) {
    std::vector<std::string> out;
    for (const auto& r : db::search_messages(db, query, limit, offset)) out.push_back(r.message_id);
    return out;
  }
  // The search's page of `words`, typed as one query, equals the index's own page.
  void expect_page_of_the_index(const std::vector<std::string>& words, int64_t limit, int64_t offset,
                                const std::string& label) {
    std::vector<std::string> expected;
    {
      auto conn = db.main().acquire();
      expected = index_page(*conn, words, limit, offset);
    }
    EXPECT_EQ(page(fmt::format("{}", fmt::join(words, " ")), limit, offset), expected)
        << label << " limit " << limit << " offset " << offset;
  }
  // Messages with their index rows, written as one transaction through the index's own writer (a
  // commit per message would make the test wait on the disk).
  std::vector<std::string> bulk(const std::string& conversation_id, const std::vector<std::string>& texts) {
    std::vector<std::string> ids;
    auto conn = db.main().acquire();
    sqlite::Transaction tx(*conn, sqlite::Transaction::Mode::Immediate);
    for (const auto& text : texts) {
      ids.push_back(fmt::format("bulk-{}", next_id_++));
      conn->execute(
          "INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES (?, ?, 'user', ?, 'now')",
          ids.back(), conversation_id, text);
      insert_fts_row(*conn, ids.back(), conversation_id, text);
    }
    tx.commit();
    return ids;
  }
  void track(const std::vector<std::string>& words) {
    auto conn = db.main().acquire();
    track_frequent_terms(*conn, words, 1);
  }
  int next_id_ = 0;
  // Every term with postings holds as many rows as the index has of it up to the term's mark (all of
  // them once complete): the writers kept what the build had reached, and only that.
  void expect_postings_match_marks(const std::string& label) {
    auto conn = db.main().acquire();
    auto st = conn->query("SELECT term, rows, built_to FROM fts_posting_terms");
    while (st.step()) {
      const auto term = st.get<std::string>(0);
      const auto mark = st.get<std::optional<int64_t>>(2);
      const auto in_index =
          conn->query_value<int64_t>("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH ? AND rowid <= ?",
                                     fts_match_expression({term}), mark.value_or(std::numeric_limits<int64_t>::max()));
      EXPECT_EQ(st.get<int64_t>(1), in_index)
          << label << ": term '" << term << "' up to " << (mark ? std::to_string(*mark) : "the end");
    }
  }
  // The ranking from postings, checked against the index's own scores row by row (the same doubles,
  // so ties fall the same way).
  void expect_same_ranking(const std::vector<std::string>& words, const std::string& label) {
    auto conn = db.main().acquire();
    expect_same_ranking_on(*conn, words, label);
  }
  // The postings' best `window` rows of `words` are the index's own, row and score alike; what the
  // walk passed over is added to `skipped`, and a walk that passed over rows never claims all of them.
  void expect_window_of_the_index(sqlite::Connection& conn, const std::vector<std::string>& words, int64_t window,
                                  const std::string& label, int64_t* skipped = nullptr,
                                  const RowsPastSharing& sharing = {}) {
    const auto all = index_scores(conn, words);
    const auto ranked = rank_by_postings(conn, words, window, sharing);
    ASSERT_TRUE(ranked) << label;
    const size_t n = std::min(all.size(), static_cast<size_t>(window));
    ASSERT_EQ(ranked->rows.size(), n) << label;
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(ranked->rows[i].row, all[i].first) << label << " at " << i;
      EXPECT_EQ(ranked->rows[i].score, all[i].second) << label << " at " << i;
    }
    if (ranked->skipped > 0) {
      EXPECT_FALSE(ranked->every_match()) << label;
    }
    if (skipped != nullptr) *skipped += ranked->skipped;
  }
  void expect_same_ranking_on(sqlite::Connection& conn, const std::vector<std::string>& words,
                              const std::string& label) {
    const auto expected = index_scores(conn, words);
    const auto ranked = rank_by_postings(conn, words, static_cast<int64_t>(expected.size()) + 5);
    ASSERT_TRUE(ranked) << label << ": the postings did not answer";
    EXPECT_EQ(ranked->matches, static_cast<int64_t>(expected.size())) << label;
    ASSERT_EQ(ranked->rows.size(), expected.size()) << label;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(ranked->rows[i].row, expected[i].first) << label << " at " << i;
      EXPECT_EQ(ranked->rows[i].score, expected[i].second) << label << " at " << i;
    }
  }
};

// A small vocabulary drawn with skewed frequency, in mixed case and with accents the index folds, so
// many rows tie on length and count and the common words are in nearly every row.
class TextMaker {
 public:
  explicit TextMaker(uint32_t seed) : rng_(seed) {}
  std::string word() {
    static const char* const kWords[] = {"alpha", "Alpha", "beta",  "gamma", "delta", "café",   "CAFE", "naïve",
                                         "echo",  "fox",   "golf",  "hotel", "india", "juliet", "kilo", "lima",
                                         "mike",  "nov",   "oscar", "papa",  "ÉCHO",  "日本",   "語",   "x42"};
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double r = std::exp(u(rng_) * std::log(static_cast<double>(std::size(kWords))));
    return kWords[std::min(std::size(kWords) - 1, static_cast<size_t>(r) - 1)];
  }
  std::string text() {
    const int n = 1 + static_cast<int>(rng_() % 25);
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? (rng_() % 5 == 0 ? ", " : " ") : "") + word();
    return out;
  }
  std::vector<std::string> query() {
    std::vector<std::string> words;
    const int n = 1 + static_cast<int>(rng_() % 3);
    for (int i = 0; i < n; ++i) words.push_back(word());
    return words;
  }
  uint32_t next(uint32_t below) { return rng_() % below; }

 private:
  std::mt19937 rng_;
};

TEST_F(FtsPostingsTest, RankingFromPostingsIsTheIndexsRankingThroughInsertsDeletesAndEdits) {
  TextMaker make(20251219);
  std::vector<std::string> conversations;
  for (int c = 0; c < 6; ++c) conversations.push_back(conversation("c" + std::to_string(c)));
  // Half the messages start a branch of their own, half continue one, so deletions take one row or
  // a whole tail.
  const auto add = [&] {
    const auto& c = conversations[make.next(static_cast<uint32_t>(conversations.size()))];
    message(c, make.text(), make.next(2) ? std::optional<std::string>("") : std::nullopt);
  };
  const auto some_live = [&] {
    const int64_t live = count("SELECT COUNT(*) FROM messages WHERE deleted_at IS NULL");
    auto conn = db.main().acquire();
    auto st =
        conn->query("SELECT conversation_id, id FROM messages WHERE deleted_at IS NULL ORDER BY id LIMIT 1 OFFSET ?",
                    static_cast<int64_t>(make.next(static_cast<uint32_t>(live))));
    EXPECT_TRUE(st.step());
    return std::make_pair(st.get<std::string>(0), st.get<std::string>(1));
  };
  for (int i = 0; i < 4; ++i) {
    std::vector<std::string> texts;
    for (int k = 0; k < 60; ++k) texts.push_back(make.text());
    bulk(conversations[static_cast<size_t>(i)], texts);
  }
  // Track every vocabulary word (a test store is far below the real threshold).
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 400; ++i) vocabulary.push_back(make.word());
  std::sort(vocabulary.begin(), vocabulary.end());
  vocabulary.erase(std::unique(vocabulary.begin(), vocabulary.end()), vocabulary.end());
  for (size_t i = 0; i + 1 < vocabulary.size(); i += 2) track({vocabulary[i]});  // half of them: mixed queries

  for (int round = 0; round < 8; ++round) {
    // Writes between rounds: new messages, a deleted branch, an "edit" (the old text goes, a new one
    // comes), a deleted conversation, and a message tombstoned behind the index's back (its row stays
    // until the repair pass, so the page filters it).
    for (int i = 0; i < 3; ++i) add();
    std::vector<std::string> texts;
    for (int k = 0; k < 12; ++k) texts.push_back(make.text());
    bulk(conversations.back(), texts);
    const auto [edited_c, edited] = some_live();
    db::delete_messages_from(db, edited_c, edited);
    message(edited_c, make.text());
    if (round == 3) {
      db::delete_conversation(db, conversations.front());
      conversations.erase(conversations.begin());
    }
    exec("UPDATE messages SET deleted_at = 'now' WHERE id = ?", some_live().second);
    if (round == 5) db::sync_fts_incremental(db);

    for (int q = 0; q < 12; ++q) {
      const auto words = make.query();
      std::string query;
      for (const auto& w : words) query += (query.empty() ? "" : " ") + w;
      const auto label = fmt::format("round {} query '{}'", round, query);
      track({words.front()});
      expect_same_ranking(words, label);
      const int64_t limit = 1 + make.next(12);
      const int64_t offset = make.next(40);
      expect_page_of_the_index(words, limit, offset, label);
    }
  }
}

TEST_F(FtsPostingsTest, ATermTrackedOnlyOnceItIsFrequentAndRareTermsStayWithTheIndex) {
  const auto c = conversation();
  for (int i = 0; i < 5; ++i) message(c, "common words " + std::to_string(i));
  message(c, "rare common");
  auto conn = db.main().acquire();
  track_frequent_terms(*conn, {"common", "rare"}, 3);
  EXPECT_EQ(conn->query_value<int64_t>("SELECT rows FROM fts_posting_terms WHERE term = 'common'"), 6);
  EXPECT_FALSE(conn->query_value<int64_t>("SELECT rows FROM fts_posting_terms WHERE term = 'rare'"));
  // Only rare terms: the index answers. A phrase (a word the index cuts in two) too.
  EXPECT_FALSE(rank_by_postings(*conn, {"rare"}, 10));
  EXPECT_FALSE(rank_by_postings(*conn, {"common", "re-mote"}, 10));
  const auto mixed = rank_by_postings(*conn, {"Common", "RARE"}, 10);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->matches, 1);
}

TEST_F(FtsPostingsTest, WritesThatBypassThePostingsAreNoticedAndThePostingsRebuilt) {
  const auto c = conversation();
  for (int i = 0; i < 4; ++i) message(c, "word " + std::to_string(i));
  track({"word"});
  {
    auto conn = db.main().acquire();
    ASSERT_TRUE(rank_by_postings(*conn, {"word"}, 10));
  }
  // A row written straight into the index: the postings no longer describe it and stand aside.
  exec("INSERT INTO messages_fts (content, message_id, conversation_id) VALUES ('word word', 'x', '')");
  {
    auto conn = db.main().acquire();
    EXPECT_FALSE(rank_by_postings(*conn, {"word"}, 10));
  }
  EXPECT_EQ(page("word", 20, 0).size(), 4u);  // the index answers meanwhile
  track({"word"});                            // and the next build starts over from the index
  expect_same_ranking({"word"}, "rebuilt");
  EXPECT_EQ(count("SELECT rows FROM fts_posting_terms WHERE term = 'word'"), 5);

  // The full rebuild drops them with the index rows.
  exec("DELETE FROM settings WHERE key = 'fts_backfilled'");
  db::backfill_fts(db);
  EXPECT_EQ(count("SELECT COUNT(*) FROM fts_postings"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM fts_posting_totals"), 0);
}

TEST_F(FtsPostingsTest, ADamagedBlockNeitherFailsASearchNorAWriteAndIsRebuilt) {
  const auto c = conversation();
  std::vector<std::string> texts;
  for (int i = 0; i < 10; ++i) texts.push_back(fmt::format("word {}", i));
  bulk(c, texts);
  track({"word"});
  const auto expected = page("word", 5, 2);
  exec("UPDATE fts_postings SET rows = x'ff' WHERE term = 'word'");
  EXPECT_EQ(page("word", 5, 2), expected);  // the index answers
  track({"word"});
  expect_same_ranking({"word"}, "rebuilt after the search");

  exec("UPDATE fts_postings SET rows = x'ff' WHERE term = 'word'");
  message(c, "word again");  // a write past a damaged block
  EXPECT_EQ(page("word", 20, 0).size(), 11u);
  track({"word"});
  expect_same_ranking({"word"}, "rebuilt after the write");
}

TEST_F(FtsPostingsTest, AnIndexRowAndItsPostingsAreOneWrite) {
  // A failure while keeping the postings leaves no index row behind, even outside a transaction.
  const auto c = conversation();
  bulk(c, {"word one", "word two"});
  track({"word"});
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON fts_posting_terms BEGIN SELECT RAISE(ABORT, 'refused'); END");
  {
    auto conn = db.main().acquire();
    EXPECT_THROW(insert_fts_row(*conn, "m-x", c, "word three"), Error);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts"), 2);
  exec("DROP TRIGGER refuse");
  expect_same_ranking({"word"}, "after the failed write");
}

TEST_F(FtsPostingsTest, BlocksSplitAndShrinkWithoutLosingRows) {
  // More rows than one block holds, inserted, then deleted from the front, the middle and the end.
  const auto c = conversation();
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) texts.push_back(fmt::format("many {}", i));
  const auto ids = bulk(c, texts);
  track({"many"});
  EXPECT_GT(count("SELECT COUNT(*) FROM fts_postings WHERE term = 'many'"), 1);
  for (const int i : {0, 1, 150, 151, 152, 299, 298}) db::delete_messages_from(db, c, ids[static_cast<size_t>(i)]);
  texts.clear();
  for (int i = 0; i < 200; ++i) texts.push_back(fmt::format("many more {}", i));
  bulk(c, texts);
  expect_same_ranking({"many"}, "after splits");
  EXPECT_EQ(count("SELECT rows FROM fts_posting_terms WHERE term = 'many'"), 493);
}

// Runs of postings whose numbers are all one byte are decoded apart from the others: every mix of
// one-byte and longer numbers, at the start, middle and end of a block, reads back as written, and a
// block cut anywhere inside a posting is refused.
TEST(PostingsEncodingTest, BlocksOfOneByteAndLongerNumbersReadBackAndCutOnesAreRefused) {
  const std::vector<std::vector<Posting>> cases = {
      {{5, 1, 3}},
      {{5, 1, 3}, {6, 2, 100}, {7, 127, 127}},
      {{1000, 1, 3}, {1001, 1, 4}, {1002, 1, 5}},
      {{5, 1, 3}, {6, 1, 128}, {7, 1, 3}, {300, 200, 70000}, {301, 1, 1}},
      {{5, 1, 3}, {6, 1, 4}, {int64_t{1} << 40, int64_t{1} << 33, 9}},
  };
  for (const auto& postings : cases) {
    std::vector<uint8_t> bytes;
    std::vector<size_t> ends;  // where each posting's bytes end
    int64_t previous = postings.front().row;
    for (const Posting& p : postings) {
      encode_posting(bytes, previous, p);
      ends.push_back(bytes.size());
      previous = p.row;
    }
    std::vector<Posting> decoded{{1, 1, 1}};
    decode_postings(postings.front().row, bytes.data(), bytes.size(), decoded);
    ASSERT_EQ(decoded.size(), postings.size() + 1);
    for (size_t i = 0; i < postings.size(); ++i) {
      EXPECT_EQ(decoded[i + 1].row, postings[i].row);
      EXPECT_EQ(decoded[i + 1].count, postings[i].count);
      EXPECT_EQ(decoded[i + 1].length, postings[i].length);
    }
    // A cut between two postings is a shorter block; anywhere else the last posting is incomplete.
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
      if (std::find(ends.begin(), ends.end(), cut) != ends.end()) continue;
      std::vector<Posting> out;
      EXPECT_THROW(decode_postings(postings.front().row, bytes.data(), cut, out), DamagedPostings) << cut;
    }
  }
}

TEST_F(FtsPostingsTest, PassingOverBlocksGivesTheSameTopRowsAsTheFullWalk) {
  // Generated stores of a few thousand rows (tens of blocks per common term, many rows tied on count
  // and length), written before and after the lists were built, with rows deleted from inside blocks
  // and one term half built: the best rows of every small window, where blocks are passed over, are
  // the first rows of the full ranking, score for score.
  int64_t skipped = 0;
  for (const uint32_t seed : {3u, 1234u}) {
    TextMaker make(seed);
    const auto c = conversation("walk " + std::to_string(seed));
    std::vector<std::string> texts;
    for (int k = 0; k < 2500; ++k) texts.push_back(make.text());
    auto ids = bulk(c, texts);
    track({"alpha", "beta", "gamma", "delta", "echo", "fox"});
    // Appended through the writers (the last blocks grow and split), among them rows the walk must
    // not miss: short ones that repeat a common word.
    texts.clear();
    for (int k = 0; k < 400; ++k) texts.push_back(k % 97 == 0 ? "beta beta beta gamma" : make.text());
    bulk(c, texts);
    // Rows whose counts grow with their lengths, so a block keeps more bound pairs than it stores
    // and merges them; a row's length ties the other words' bounds to it, and these rows test that
    // tie where it is loosest.
    texts.clear();
    for (int k = 0; k < 300; ++k) {
      const int n = 1 + k % 12;
      std::string text;
      for (int j = 0; j < n; ++j) text += "beta ";
      for (int j = 0; j < 1 + (k * 7) % 5; ++j) text += "alpha ";
      for (int j = 0; j < 2 * n; ++j) text += "kilo ";
      texts.push_back(k % 3 == 0 ? text : make.text());
    }
    bulk(c, texts);
    for (int k = 0; k < 20; ++k) db::delete_messages_from(db, c, ids[static_cast<size_t>(120 * k + 7)]);
    // A term built to part of the index: its first rows from the postings, the rest from the index.
    {
      auto conn = db.main().acquire();
      ASSERT_EQ(build_postings_batch(*conn, "golf", 200), PostingsBuild::More);
    }
    const std::vector<std::vector<std::string>> queries = {
        {"alpha"}, {"beta"},          {"alpha", "beta"}, {"gamma", "alpha", "delta"}, {"beta", "beta"}, {"echo", "fox"},
        {"golf"},  {"golf", "alpha"}, {"golf", "golf"},  {"alpha", "golf", "alpha"}};
    auto conn = db.main().acquire();
    for (const auto& words : queries) {
      for (const int64_t window : {1, 2, 7, 20, 64}) {
        expect_window_of_the_index(*conn, words, window,
                                   fmt::format("seed {} '{}' window {}", seed, fmt::join(words, " "), window),
                                   &skipped);
      }
    }
  }
  // The stores are large enough that the walk does pass over blocks.
  EXPECT_GT(skipped, 0);
}

TEST_F(FtsPostingsTest, ALeadBlockIsReadWhenItsBestRowWinsOnlyAtItsOwnPairsLength) {
  // The joint bound of a lead block tries the lengths of both lists' pairs. Here the one row that
  // beats the page ("amber" five times in ten tokens) is found only at the lead pair's own length,
  // with the other word's count taken from a shorter row of its block ("basil" in three tokens); the
  // other word's next pairs are past the lead block. A bound that missed that length would pass the
  // block over and lose the row.
  const auto c = conversation("joint");
  const auto words = [](const std::string& head, int fillers) {
    std::string text = head;
    for (int k = 0; k < fillers; ++k) text += " filler";
    return text;
  };
  std::vector<std::string> texts;
  for (int k = 0; k < 128; ++k) texts.push_back(words("amber basil", 30));  // the first lead block
  texts.push_back("basil cedar dill");
  texts.push_back(words("amber amber amber amber amber basil", 4));
  for (int k = 0; k < 127 + 128; ++k) texts.push_back(words("amber", 20));  // the rest of it, and one more
  for (int k = 0; k < 300; ++k) texts.push_back(words("basil", 39));        // the other word, more frequent
  bulk(c, texts);
  track({"amber", "basil"});
  auto conn = db.main().acquire();
  for (const int64_t window : {1, 2, 5}) {
    expect_window_of_the_index(*conn, {"amber", "basil"}, window, fmt::format("window {}", window));
  }
}

TEST_F(FtsPostingsTest, TheBackgroundBuildGivesTheIndexsRankingWhileWritersAndSearchesGoOn) {
  // The build runs in small batches on its thread; between batches a writer adds, deletes and edits
  // messages (rows before and past each term's mark) and searches compare every page with the
  // index's own bm25 page, so answers stay exact whether a term's postings are done or half built.
  TextMaker make(7);
  const auto c = conversation("busy");
  const auto other = conversation("other");
  std::vector<std::string> texts;
  for (int k = 0; k < 300; ++k) texts.push_back(make.text());
  bulk(c, texts);
  int batches = 0;
  bool some_term_half_built = false;
  int half_built_queries = 0;
  const auto between_batches = [&] {
    ++batches;
    if (count("SELECT COUNT(*) FROM fts_posting_terms WHERE built_to IS NOT NULL") > 0) some_term_half_built = true;
    const auto label = fmt::format("after batch {}", batches);
    expect_postings_match_marks(label);
    std::vector<std::string> more;
    for (int k = 0; k < 4; ++k) more.push_back(make.text());
    bulk(batches % 2 ? c : other, more);
    const auto oldest = value<std::string>(
        "SELECT id FROM messages WHERE deleted_at IS NULL AND conversation_id = ? ORDER BY rowid LIMIT 1 OFFSET ?", c,
        static_cast<int64_t>(make.next(40)));
    if (oldest) {
      // One row's index row goes (an edit's old text), and a new one comes.
      auto conn = db.main().acquire();
      delete_fts_rows_where(*conn, "SELECT f.rowid FROM messages_fts f WHERE f.message_id = ?", *oldest);
      conn->execute("UPDATE messages SET deleted_at = 'now' WHERE id = ?", *oldest);
    }
    if (batches % 7 == 0) message(other, make.text());
    const auto words = make.query();
    std::string query;
    for (const auto& w : words) query += (query.empty() ? "" : " ") + w;
    const int64_t limit = 1 + make.next(10);
    const int64_t offset = make.next(30);
    expect_page_of_the_index(words, limit, offset, label + " query '" + query + "'");
    // A query of a half-built term ranks from its postings up to the mark and the index past it: the
    // same rows, scores and total as the index's own.
    bool half_built = false;
    for (const auto& w : words) {
      auto conn = db.main().acquire();
      const auto term = single_index_term(*conn, w);
      if (!term) continue;
      half_built =
          half_built ||
          conn->query_value<int64_t>("SELECT COUNT(*) FROM fts_posting_terms WHERE term = ? AND built_to IS NOT NULL",
                                     *term) == 1;
    }
    if (half_built) {
      ++half_built_queries;
      expect_same_ranking(words, label + " query '" + query + "'");
    }
  };
  db::PostingsBuildOptions options;
  options.batch = 32;
  options.min_rows = 40;
  options.sample = 10000;  // the whole store: the terms found are exactly those in 40 rows or more
  options.yield_to_writers = false;
  options.after_batch = between_batches;
  db::build_postings_in_background(db, {}, true, options);
  db::wait_for_postings_build(db);

  EXPECT_TRUE(some_term_half_built);
  EXPECT_GT(half_built_queries, 5);
  EXPECT_GT(batches, 20);
  expect_postings_match_marks("at the end");
  EXPECT_EQ(count("SELECT COUNT(*) FROM fts_posting_terms WHERE built_to IS NOT NULL"), 0);
  // Every term found in 40 rows or more when the sample ran has complete postings, and they rank as
  // the index does.
  std::vector<std::string> frequent;
  {
    auto conn = db.main().acquire();
    auto st = conn->query("SELECT term FROM fts_posting_terms ORDER BY term");
    while (st.step()) frequent.push_back(st.get<std::string>(0));
  }
  EXPECT_GE(frequent.size(), 5u);
  for (size_t i = 0; i < frequent.size(); ++i) {
    expect_same_ranking({frequent[i]}, "term " + frequent[i]);
    if (i + 1 < frequent.size()) expect_same_ranking({frequent[i], frequent[i + 1]}, "pair at " + frequent[i]);
  }
}

TEST_F(FtsPostingsTest, BlockHeadsKeptFromASearchAreReadAgainOnceAnyConnectionWroteTheStore) {
  // The first row of a block replaced by a row of the same text: the term's row count and the
  // index's totals are as they were and only the blocks changed, written through the ranking's own
  // connection and through another one between two rankings on the same connection.
  TextMaker make(77);
  const auto c = conversation();
  std::vector<std::string> texts;
  for (int k = 0; k < 1500; ++k) texts.push_back(make.text());
  bulk(c, texts);
  track({"alpha", "beta"});
  for (const bool own_connection : {true, false}) {
    const auto label = own_connection ? "written on the ranking's connection" : "written on another connection";
    SCOPED_TRACE(label);
    auto conn = db.main().acquire();
    expect_same_ranking_on(*conn, {"alpha"}, label);
    expect_same_ranking_on(*conn, {"alpha", "beta"}, label);
    // The term's row count and the index's totals, which this write leaves as they are.
    const auto counts = [&] {
      return conn->query_value<std::string>(
          "SELECT (SELECT rows FROM fts_posting_terms WHERE term = 'alpha') || ' ' || rows || ' ' || tokens FROM "
          "fts_posting_totals");
    };
    const auto before = counts();
    {
      std::optional<sqlite::PooledConnection> other;
      if (!own_connection) other.emplace(db.main().acquire());
      sqlite::Connection& writer = own_connection ? *conn : **other;
      const auto first = writer.query_value<int64_t>(
          "SELECT first_row FROM fts_postings WHERE term = 'alpha' ORDER BY first_row LIMIT 1 OFFSET 1");
      ASSERT_TRUE(first) << label;
      auto st = writer.query(
          "SELECT m.id, m.content FROM messages_fts f JOIN messages m ON m.id = f.message_id WHERE f.rowid = ?",
          *first);
      ASSERT_TRUE(st.step()) << label;
      const auto id = st.get<std::string>(0);
      const auto content = st.get<std::string>(1);
      st.reset();
      sqlite::Transaction tx(writer, sqlite::Transaction::Mode::Immediate);
      delete_fts_rows(writer, {*first});
      insert_fts_row(writer, id, c, content);
      tx.commit();
    }
    ASSERT_EQ(counts(), before) << label;
    expect_same_ranking_on(*conn, {"alpha"}, label);
    expect_same_ranking_on(*conn, {"alpha", "beta"}, label);
  }
}

TEST_F(FtsPostingsTest, AHalfBuiltWordNearHalfTheRowsWeighsAsTheIndexWeighsIt) {
  // Every word in half the index's rows or more takes the idf's floor, so a half-built list whose
  // rows so far and rows past its mark beside the other word reach half is not counted further. Words
  // in one row fewer than half, half, and one more, beside a word found in all their rows or in most:
  // the ranking is the index's, and so are the pages.
  constexpr int kRows = 1000;
  const std::vector<int> sizes = {kRows / 2 - 1, kRows / 2, kRows / 2 + 1};
  std::vector<std::string> texts;
  for (int r = 0; r < kRows; ++r) {
    std::string text = r >= kRows - 300 && r % 10 == 0 ? "" : "alpha ";
    text += "common ";
    for (const int size : sizes) {
      if (r < kRows - size) continue;
      const std::string word = fmt::format("all{} ", size);
      text += r % 3 == 0 ? word + word : word;
      if (r % 10 != 0) text += fmt::format("most{} ", size);
    }
    for (int k = 0; k < r % 7; ++k) text += "filler ";
    texts.push_back(text);
  }
  bulk(conversation(), texts);
  {
    auto conn = db.main().acquire();
    ASSERT_EQ(build_postings_batch(*conn, "alpha", 300), PostingsBuild::More);
    ASSERT_EQ(build_postings_batch(*conn, "common", 600), PostingsBuild::More);
    for (const int size : sizes) {
      ASSERT_EQ(build_postings_batch(*conn, fmt::format("all{}", size), 100), PostingsBuild::More);
      ASSERT_EQ(build_postings_batch(*conn, fmt::format("most{}", size), 100), PostingsBuild::More);
    }
  }
  for (const int size : sizes) {
    for (const auto& word : {fmt::format("all{}", size), fmt::format("most{}", size)}) {
      for (const auto& words : std::vector<std::vector<std::string>>{
               {"alpha", word}, {word, "common"}, {word, "alpha", "common"}, {word}}) {
        const auto label = fmt::format("'{}'", fmt::join(words, " "));
        expect_same_ranking(words, label);
        expect_page_of_the_index(words, 20, 0, label);
      }
    }
  }
}

TEST_F(FtsPostingsTest, TermsBuiltToDifferentMarksRankAsTheIndexAtEveryStep) {
  // Two terms built in steps of different sizes, so their marks cross: after every step each query
  // (alone, together, a word twice, beside a rare word, beside a frequent word without postings)
  // ranks exactly as the index does, and the search's pages are the index's.
  TextMaker make(11);
  const auto c = conversation();
  std::vector<std::string> texts;
  for (int k = 0; k < 400; ++k) texts.push_back(make.text());
  bulk(c, texts);
  const std::vector<std::vector<std::string>> queries = {{"alpha"},         {"Beta"},
                                                         {"alpha", "beta"}, {"beta", "ALPHA", "alpha"},
                                                         {"alpha", "x42"},  {"beta", "語"},
                                                         {"alpha", "gamma"}};
  bool alpha_more = true;
  bool beta_more = true;
  for (int step = 0; alpha_more || beta_more; ++step) {
    {
      auto conn = db.main().acquire();
      if (alpha_more) alpha_more = build_postings_batch(*conn, "alpha", 17) == PostingsBuild::More;
      if (beta_more && step % 2 == 0) beta_more = build_postings_batch(*conn, "beta", 45) == PostingsBuild::More;
    }
    for (const auto& words : queries) {
      const std::string query = fmt::format("{}", fmt::join(words, " "));
      const auto label = fmt::format("step {} '{}'", step, query);
      expect_same_ranking(words, label);
      for (const auto& [limit, offset] : {std::pair<int64_t, int64_t>{20, 0}, {7, 31}}) {
        expect_page_of_the_index(words, limit, offset, label);
      }
    }
  }
}

TEST_F(FtsPostingsTest, AWordBuiltToAnyPartOfItsListRanksItsRowsPastTheMarkAsTheIndex) {
  // The rows past a single word's mark are read by seeking past it while few, or by walking its
  // whole list once most of it is past. Marks from the first row to past the last, with rows deleted
  // on both sides (gaps in the index's rows) and rows that hold the word many times, only at their
  // end, or far apart (positions more than a byte from each other in the index's lists): every
  // window's rows and scores are the index's, the word alone, twice, and beside a word whose list is
  // complete.
  const auto c = conversation();
  std::vector<std::string> texts;
  for (int r = 0; r < 600; ++r) {
    std::string text;
    for (int k = 0; k < r % 9; ++k) text += "filler ";
    if (r % 5 != 4) {
      for (int k = 0; k <= (r * 7) % 4; ++k) text += "often ";
    }
    if (r % 11 == 0) text += "often";  // the last token: the row's reach is its length
    if (r % 97 == 3)
      text = fmt::format("{} {}", std::string(200, 'x'), fmt::join(std::vector<std::string>(40, "often"), " "));
    if (r % 89 == 7) {
      const auto gap = [](int n) { return fmt::format("{}", fmt::join(std::vector<std::string>(n, "filler"), " ")); };
      text = fmt::format("often {} often {} often {}", gap(150), gap(300 + r), gap(r % 3));
    }
    // A second word, its list complete, in most rows (and some rows without "often").
    if (r % 3 != 0) text += r % 7 == 0 ? " steady steady" : " steady";
    texts.push_back(text);
  }
  const auto ids = bulk(c, texts);
  for (int k = 0; k < 12; ++k) db::delete_messages_from(db, c, ids[static_cast<size_t>(50 * k + 13)]);
  track({"steady"});
  // Beside the complete word, the rows past the mark are the building word's alone, the other's
  // counts and the rows' lengths from its postings.
  const std::vector<std::vector<std::string>> queries = {
      {"often"}, {"often", "Often"}, {"often", "steady"}, {"steady", "often", "often"}, {"steady", "often", "steady"}};
  for (const size_t step : {1, 37, 120, 60, 90, 100, 100, 200}) {
    {
      auto conn = db.main().acquire();
      build_postings_batch(*conn, "often", step);
    }
    auto conn = db.main().acquire();
    const auto mark =
        conn->query_value<int64_t>("SELECT coalesce(built_to, -1) FROM fts_posting_terms WHERE term = 'often'");
    for (const auto& words : queries) {
      const auto matches = static_cast<int64_t>(index_scores(*conn, words).size());
      for (const int64_t window : {int64_t{1}, int64_t{5}, int64_t{20}, matches + 5}) {
        expect_window_of_the_index(*conn, words, window,
                                   fmt::format("'{}' after a step of {} (mark {}) window {}", fmt::join(words, " "),
                                               step, mark != -1 ? std::to_string(mark.value_or(0)) : "none", window));
      }
    }
  }
}

TEST_F(FtsPostingsTest, RowsPastTheMarksReadSideBySideRankAsTheIndex) {
  // Several words' rows past the smallest mark, read in spans of row ids on connections joining the
  // caller's read: marks crossing from the first row to past the last, deleted rows on both sides of
  // the spans' bounds; every window is the index's.
  TextMaker make(23);
  const auto c = conversation();
  std::vector<std::string> texts;
  for (int k = 0; k < 700; ++k) texts.push_back(make.text());
  const auto ids = bulk(c, texts);
  for (int k = 0; k < 20; ++k) db::delete_messages_from(db, c, ids[static_cast<size_t>(33 * k + 5)]);
  const std::vector<std::vector<std::string>> queries = {
      {"alpha", "beta"}, {"beta", "alpha", "alpha"}, {"alpha", "gamma", "beta"}, {"alpha", "alpha"}};
  for (const auto& [alpha_step, beta_step] :
       {std::pair<size_t, size_t>{1, 1}, {90, 40}, {200, 300}, {150, 200}, {400, 400}}) {
    {
      auto conn = db.main().acquire();
      build_postings_batch(*conn, "alpha", alpha_step);
      build_postings_batch(*conn, "beta", beta_step);
      build_postings_batch(*conn, "gamma", alpha_step / 2 + 1);
    }
    auto conn = db.main().acquire();
    sqlite::Transaction read(*conn, sqlite::Transaction::Mode::Deferred);
    for (const auto& words : queries) {
      const auto matches = static_cast<int64_t>(index_scores(*conn, words).size());
      for (const int64_t least_span : {int64_t{1}, int64_t{50}}) {
        for (const int64_t window : {int64_t{1}, int64_t{20}, matches + 5}) {
          expect_window_of_the_index(*conn, words, window,
                                     fmt::format("'{}' after steps {}/{} window {} least span {}",
                                                 fmt::join(words, " "), alpha_step, beta_step, window, least_span),
                                     nullptr, RowsPastSharing{&db.main(), least_span});
        }
      }
    }
    read.commit();
  }
}

TEST_F(FtsPostingsTest, ASampleFindsTheFrequentTermsMostFrequentFirstAndAnUnfinishedBuildResumes) {
  const auto c = conversation();
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) {
    std::string text = "Often";
    if (i % 2 == 0) text += " half";
    if (i % 10 == 0) text += " tenth";
    if (i % 100 == 0) text += " rare";
    texts.push_back(text + " w" + std::to_string(i));
  }
  bulk(c, texts);
  auto conn = db.main().acquire();
  // Every row read: exactly the terms in 30 rows or more, by frequency.
  EXPECT_EQ(sample_frequent_terms(*conn, 30, 1000), (std::vector<std::string>{"often", "half", "tenth"}));
  // A sample of a tenth of the rows still finds the frequent ones; whatever it proposes, the index
  // confirms, so the rare word never gets postings.
  const auto sampled = sample_frequent_terms(*conn, 30, 30);
  EXPECT_THAT(sampled, ::testing::IsSupersetOf({"often", "half"}));
  EXPECT_THAT(sampled, ::testing::Not(::testing::Contains("rare")));

  // A build cut short (the program ended) is offered again first, and completes from its mark.
  EXPECT_EQ(build_postings_batch(*conn, "half", 50), PostingsBuild::More);
  EXPECT_EQ(conn->query_value<int64_t>("SELECT rows FROM fts_posting_terms WHERE term = 'half'"), 50);
  expect_same_ranking({"half"}, "half built");
  EXPECT_EQ(sample_frequent_terms(*conn, 30, 1000).front(), "half");
  while (build_postings_batch(*conn, "half", 50) == PostingsBuild::More) {
  }
  EXPECT_EQ(build_postings_batch(*conn, "half", 50), PostingsBuild::Done);
  expect_same_ranking({"half"}, "resumed");
  EXPECT_EQ(sample_frequent_terms(*conn, 30, 1000), (std::vector<std::string>{"often", "tenth"}));
}

TEST_F(FtsPostingsTest, AStartResumesAnUnfinishedBuildBeforeItSamplesTheIndex) {
  // The sample reads thousands of rows; the term an earlier run was building goes on first. A word
  // that becomes frequent while the unfinished term completes is found by the sample that follows
  // (it would be missed by a sample taken first).
  const auto c = conversation();
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i) texts.push_back(i % 2 ? "often half" : "often");
  bulk(c, texts);
  {
    auto conn = db.main().acquire();
    EXPECT_EQ(build_postings_batch(*conn, "often", 50), PostingsBuild::More);
  }
  int64_t terms_when_often_completed = -1;
  db::PostingsBuildOptions options;
  options.batch = 50;
  options.min_rows = 60;
  options.sample = 10000;
  options.yield_to_writers = false;
  options.after_batch = [&] {
    if (terms_when_often_completed < 0 &&
        count("SELECT COUNT(*) FROM fts_posting_terms WHERE term = 'often' AND built_to IS NULL") == 1) {
      terms_when_often_completed = count("SELECT COUNT(*) FROM fts_posting_terms");
      bulk(c, std::vector<std::string>(80, "late"));
    }
  };
  db::build_postings_in_background(db, {}, true, options);
  db::wait_for_postings_build(db);
  EXPECT_EQ(terms_when_often_completed, 1);  // nothing was built before it
  EXPECT_EQ(count("SELECT COUNT(*) FROM fts_posting_terms WHERE built_to IS NULL AND term IN ('often', 'half', "
                  "'late')"),
            3);
  expect_same_ranking({"late"}, "found after the resumed build");
}

TEST_F(FtsPostingsTest, ASearchOfAFrequentWordWithoutPostingsAnswersFromTheIndexAndHasThemBuilt) {
  // Past the real threshold: the search answers at once from the index and leaves the build to the
  // background, which the next search ranks from.
  const auto c = conversation();
  std::vector<std::string> texts;
  for (int64_t i = 0; i < kTrackedTermRows + 100; ++i) {
    texts.push_back(fmt::format("common {} {}", i % 3 == 0 ? "common" : "other", i % 50 == 0 ? "seldom" : ""));
  }
  bulk(c, texts);
  std::vector<std::string> expected;
  {
    auto conn = db.main().acquire();
    expected = index_page(*conn, {"common", "seldom"}, 20, 3);
  }
  // Before its build starts, a frequent word is scored from the index's rows exactly as the index
  // scores them; beside a rare word the index's own ranking answers.
  expect_same_ranking({"common"}, "not built yet");
  expect_same_ranking({"Common", "common"}, "not built yet, twice");
  {
    auto conn = db.main().acquire();
    EXPECT_FALSE(rank_by_postings(*conn, {"common", "seldom"}, 20));
  }
  EXPECT_EQ(page("Common seldom", 20, 3), expected);
  db::wait_for_postings_build(db);
  EXPECT_EQ(count("SELECT rows FROM fts_posting_terms WHERE term = 'common' AND built_to IS NULL"),
            kTrackedTermRows + 100);
  EXPECT_EQ(count("SELECT COUNT(*) FROM fts_posting_terms WHERE term = 'seldom'"), 0);
  expect_same_ranking({"common"}, "built in the background");
  EXPECT_EQ(page("Common seldom", 20, 3), expected);
}

TEST_F(FtsPostingsTest, ASearchedWordsTermIsBuiltNextAheadOfTheSampledOnes) {
  // The sample lines up alpha, beta, gamma (most frequent first); gamma searched during alpha's build
  // is built next, before alpha's remaining batches and before beta.
  const auto c = conversation();
  std::vector<std::string> texts;
  for (int64_t i = 0; i < kTrackedTermRows + 200; ++i) {
    texts.push_back(std::string("alpha") + (i < kTrackedTermRows + 100 ? " beta" : "") +
                    (i < kTrackedTermRows ? " gamma" : ""));
  }
  bulk(c, texts);
  std::vector<std::string> expected;
  {
    auto conn = db.main().acquire();
    expected = index_page(*conn, {"gamma"}, 20, 0);
  }
  int batches = 0;
  bool gamma_before_beta = false;  // and before alpha is complete
  db::PostingsBuildOptions options;
  options.batch = 1024;
  options.min_rows = 1;
  options.sample = 10000;
  options.yield_to_writers = false;
  options.after_batch = [&] {
    if (++batches == 1) {
      EXPECT_EQ(page("gamma", 20, 0), expected);  // answered by the index meanwhile
    }
    if (count("SELECT COUNT(*) FROM fts_posting_terms WHERE term = 'gamma' AND built_to IS NULL") == 1 &&
        count("SELECT COUNT(*) FROM fts_posting_terms WHERE term = 'alpha' AND built_to IS NOT NULL") == 1 &&
        count("SELECT COUNT(*) FROM fts_posting_terms WHERE term = 'beta'") == 0) {
      gamma_before_beta = true;
    }
  };
  db::build_postings_in_background(db, {}, true, options);
  db::wait_for_postings_build(db);
  EXPECT_TRUE(gamma_before_beta);
  EXPECT_EQ(count("SELECT COUNT(*) FROM fts_posting_terms WHERE built_to IS NULL"), 3);
  EXPECT_EQ(page("gamma", 20, 0), expected);
}

// The store of the rebuild tests: 300 generated messages indexed, then the index rebuilt in steps of
// 16 rows while a writer adds three messages after every step (in the emptying of the old index and
// in the indexing of the new one alike) and `also` runs; the postings collected for terms in 40
// rows or more.
class RebuildPostingsTest : public FtsPostingsTest {
 protected:
  size_t memory_budget = kRebuildPostingsMemoryBudget;

  // Lists given up by the rebuild: none kept, the index answers, and the start's build (its sample
  // taken) finds exactly the frequent terms.
  void expect_lists_left_to_the_background_build() {
    EXPECT_EQ(count("SELECT COUNT(*) FROM fts_posting_terms"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM fts_postings"), 0);
    expect_pages_of_the_index("after a rebuild that gave its lists up");
    db::build_postings_in_background(db, {}, true, whole_build());
    db::wait_for_postings_build(db);
    std::map<std::string, int64_t> expected;
    {
      auto conn = db.main().acquire();
      expected = frequent_index_terms(*conn, kMinRows);
    }
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(kept_terms(), expected);
    for (const auto& [term, rows] : expected) expect_same_ranking({term}, "built in the background, term " + term);
  }

  void rebuild_with_writers(const std::function<void(int)>& also = {}) {
    const auto c = conversation("rebuilt");
    const auto other = conversation("other");
    std::vector<std::string> texts;
    for (int k = 0; k < 300; ++k) texts.push_back(make_.text());
    texts[150] += " solitary";  // a rare term
    bulk(c, texts);
    exec("DELETE FROM settings WHERE key = ?", kFtsBackfilledKey);
    int batches = 0;
    db::FtsRebuildOptions options;
    // Writers go between the transactions, and in each two steps follow one another.
    options.batch = 8;
    options.steps_per_transaction = 2;
    options.postings_min_rows = kMinRows;
    options.postings_memory_budget = memory_budget;
    options.after_batch = [&] {
      ++batches;
      if (also) also(batches);
      std::vector<std::string> more;
      for (int k = 0; k < 3; ++k) more.push_back(make_.text());
      bulk(batches % 2 ? c : other, more);
      if (batches % 5 == 0) message(other, make_.text());  // a message written in a commit of its own
      // Nothing ranks from the postings, nor keeps them, before the rebuild's last step.
      if (value<std::string>("SELECT value FROM settings WHERE key = ?", kFtsBackfilledKey) != "1") {
        EXPECT_EQ(count("SELECT COUNT(*) FROM fts_posting_totals"), 0) << "after step " << batches;
      }
    };
    {
      db::FtsRebuild rebuild(db);
      rebuild.run(options);
    }
    EXPECT_GT(batches, 20);
  }
  std::map<std::string, int64_t> kept_terms() {
    std::map<std::string, int64_t> out;
    auto conn = db.main().acquire();
    auto st = conn->query("SELECT term, rows FROM fts_posting_terms WHERE built_to IS NULL");
    while (st.step()) out[st.get<std::string>(0)] = st.get<int64_t>(1);
    return out;
  }
  // Random queries of one to three words, pages at random offsets, against the index's own.
  void expect_pages_of_the_index(const std::string& label) {
    for (int q = 0; q < 30; ++q) {
      const auto words = make_.query();
      const int64_t limit = 1 + make_.next(10);
      const int64_t offset = make_.next(30);
      expect_page_of_the_index(words, limit, offset, fmt::format("{} query '{}'", label, fmt::join(words, " ")));
    }
  }
  // A build that runs to its end at once and finds every frequent term.
  static db::PostingsBuildOptions whole_build() {
    db::PostingsBuildOptions build;
    build.min_rows = kMinRows;
    build.sample = 100000;
    build.yield_to_writers = false;
    return build;
  }
  // Lists built in the background over 300 messages; returns how many blocks they take.
  int64_t lists_built_in_the_background() {
    const auto c = conversation("kept");
    std::vector<std::string> texts;
    for (int k = 0; k < 300; ++k) texts.push_back(make_.text());
    bulk(c, texts);
    db::build_postings_in_background(db, {}, true, whole_build());
    db::wait_for_postings_build(db);
    return count("SELECT COUNT(*) FROM fts_postings");
  }
  // `left` is the blocks' count before the first step and after each: at most `batch` went per step.
  static void expect_removed_a_batch_at_a_time(const std::vector<int64_t>& left, size_t batch) {
    ASSERT_GE(left.size(), 5u);
    for (size_t i = 1; i < left.size(); ++i) {
      EXPECT_LE(left[i - 1] - left[i], static_cast<int64_t>(batch)) << "step " << i;
    }
  }
  // The lists kept are exactly the index's frequent terms, each complete, and pages rank as the index.
  void expect_whole_lists(const std::string& label) {
    std::map<std::string, int64_t> expected;
    {
      auto conn = db.main().acquire();
      expected = frequent_index_terms(*conn, kMinRows);
    }
    EXPECT_FALSE(expected.empty()) << label;
    EXPECT_EQ(kept_terms(), expected) << label;
    expect_pages_of_the_index(label);
  }
  static constexpr int64_t kMinRows = 40;
  TextMaker make_{11};
};

TEST_F(RebuildPostingsTest, ARebuildLeavesTheFrequentTermsPostingsCompleteForTheFirstSearch) {
  rebuild_with_writers();
  std::map<std::string, int64_t> expected;
  {
    auto conn = db.main().acquire();
    expected = frequent_index_terms(*conn, kMinRows);
  }
  // Exactly the terms in 40 rows or more, each complete with all its rows, the writers' included.
  EXPECT_GE(expected.size(), 5u);
  EXPECT_EQ(kept_terms(), expected);
  EXPECT_EQ(count("SELECT COUNT(*) FROM fts_posting_terms WHERE built_to IS NOT NULL"), 0);
  std::vector<std::string> frequent;
  for (const auto& [term, rows] : expected) frequent.push_back(term);
  for (size_t i = 0; i < frequent.size(); ++i) {
    expect_same_ranking({frequent[i]}, "after the rebuild, term " + frequent[i]);
    if (i + 1 < frequent.size()) expect_same_ranking({frequent[i], frequent[i + 1]}, "pair at " + frequent[i]);
  }
  expect_pages_of_the_index("after the rebuild");

  // From then on the writers keep them, as for lists built in the background.
  const auto c = conversation("later");
  std::vector<std::string> more;
  for (int k = 0; k < 20; ++k) more.push_back(make_.text());
  const auto ids = bulk(c, more);
  {
    auto conn = db.main().acquire();
    delete_fts_rows_where(*conn,
                          "SELECT rowid FROM messages_fts WHERE rowid IN (SELECT rowid FROM messages_fts "
                          "ORDER BY rowid LIMIT 5)");
  }
  expect_postings_match_marks("after later writes");
  for (const auto& term : frequent) expect_same_ranking({term}, "after later writes, term " + term);

  // The terms were counted exactly: the start's build takes no sample, which with a threshold of one
  // row would have found the rare term.
  db::PostingsBuildOptions build;
  build.min_rows = 1;
  build.sample = 100000;
  build.yield_to_writers = false;
  db::build_postings_in_background(db, {}, true, build);
  db::wait_for_postings_build(db);
  EXPECT_EQ(count("SELECT COUNT(*) FROM fts_posting_terms"), static_cast<int64_t>(expected.size()));
  auto conn = db.main().acquire();
  EXPECT_THAT(sample_frequent_terms(*conn, 1, 100000), ::testing::Contains("solitary"));
}

TEST_F(RebuildPostingsTest, ARowEditedAfterItWasCountedAheadIsCountedAsItIsIndexed) {
  // Each step's rows are segmented and counted while the step before holds the lock; a writer then
  // edits the first row not yet indexed, so the next step finds it changed: its terms must be
  // counted from the text the index gets.
  int edits = 0;
  rebuild_with_writers([&](int) {
    auto conn = db.main().acquire();
    const auto row = conn->query_value<std::optional<int64_t>>(
        "SELECT MIN(m.rowid) FROM messages m JOIN conversations c ON c.id = m.conversation_id WHERE "
        "c.title = 'rebuilt' AND NOT EXISTS (SELECT 1 FROM messages_fts f WHERE f.message_id = m.id)");
    if (!row || !*row) return;
    conn->execute("UPDATE messages SET content = content || ' alpha alpha alpha' WHERE rowid = ?", **row);
    ++edits;
  });
  EXPECT_GT(edits, 10);
  expect_whole_lists("after edits of rows counted ahead");
  for (const auto& [term, rows] : kept_terms()) expect_same_ranking({term}, "after the edits, term " + term);
}

TEST_F(RebuildPostingsTest, ARebuildDuringWhichAWriterDeletesIndexRowsLeavesThePostingsToTheBackgroundBuild) {
  // The old index is emptied in a few steps; then, in the indexing, an edit deletes the last row the
  // rebuild indexed and writes one of the same length with other words, which takes the same row id
  // and leaves the index's totals as they were. The lists cannot follow that: they are given up
  // whole, the index answers, and the start's build (its sample taken) finds the terms.
  bool replaced = false;
  rebuild_with_writers([&](int batch) {
    if (batch != 20) return;
    auto conn = db.main().acquire();
    const auto last = conn->query_value<int64_t>("SELECT MAX(rowid) FROM messages_fts");
    ASSERT_TRUE(last);
    const auto message_id =
        conn->query_value<std::string>("SELECT message_id FROM messages_fts WHERE rowid = ?", *last);
    const auto text = conn->query_value<std::string>("SELECT content FROM messages WHERE id = ?", *message_id);
    const size_t length = IndexTokenizer(*conn).document_tokens(tokenize_for_search(*text)).size();
    std::string edited;
    for (size_t i = 0; i < length; ++i) edited += (i ? " zulu" : "zulu");
    sqlite::Transaction tx(*conn, sqlite::Transaction::Mode::Immediate);
    delete_fts_rows(*conn, {*last});
    conn->execute("UPDATE messages SET content = ? WHERE id = ?", edited, *message_id);
    insert_fts_row(*conn, *message_id, "", edited);
    EXPECT_EQ(conn->last_insert_rowid(), *last);
    tx.commit();
    replaced = true;
  });
  EXPECT_TRUE(replaced);
  expect_lists_left_to_the_background_build();
}

TEST_F(RebuildPostingsTest, ARebuildTakesTheOldListsAwayInItsFirstTransaction) {
  // An upgrade finds the old index's lists in place: tens of megabytes on a large store. They go with
  // the old index, in the transaction that sets it aside, as a whole table (which frees their pages
  // without rewriting them): no step of the rebuild finds one of them.
  const int64_t blocks = lists_built_in_the_background();
  ASSERT_GE(blocks, 8);

  exec("DELETE FROM settings WHERE key = ?", kFtsBackfilledKey);
  db::FtsRebuildOptions options;
  options.batch = static_cast<size_t>(blocks / 4);
  options.postings_min_rows = kMinRows;
  std::vector<int64_t> left;
  options.after_batch = [&] {
    left.push_back(count("SELECT COUNT(*) FROM fts_postings"));
    // No writer keeps them and nothing ranks from them from the rebuild's first step to its last.
    if (value<std::string>("SELECT value FROM settings WHERE key = ?", kFtsBackfilledKey) != "1") {
      EXPECT_EQ(count("SELECT COUNT(*) FROM fts_posting_terms"), 0) << "after step " << left.size();
    }
  };
  {
    db::FtsRebuild rebuild(db);
    rebuild.run(options);
  }
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left.front(), 0);
  expect_whole_lists("after the rebuild");
}

TEST_F(RebuildPostingsTest, ListsFoundOutOfStepAreForgottenAtOnceAndTheirBlocksGoABatchAtATime) {
  // The search that finds the lists out of step goes on at once; the build it starts removes the old
  // blocks a step at a time, then builds the lists again.
  const int64_t blocks = lists_built_in_the_background();
  ASSERT_GE(blocks, 8);
  {
    auto conn = db.main().acquire();
    mark_postings_out_of_step(*conn);
    EXPECT_TRUE(drop_postings_out_of_step(*conn));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM fts_posting_terms"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM fts_postings"), blocks);

  db::PostingsBuildOptions build = whole_build();
  build.batch = static_cast<size_t>(blocks / 4);
  std::vector<int64_t> left{blocks};
  build.after_batch = [&] { left.push_back(count("SELECT COUNT(*) FROM fts_postings")); };
  db::build_postings_in_background(db, {}, true, build);
  db::wait_for_postings_build(db);
  expect_removed_a_batch_at_a_time(left, build.batch);
  EXPECT_EQ(count("SELECT COUNT(*) FROM fts_postings WHERE term NOT IN (SELECT term FROM fts_posting_terms)"), 0);
  expect_whole_lists("after the lists were built again");
}

TEST_F(RebuildPostingsTest, ARebuildWhoseTermsOutgrowTheirMemoryBudgetLeavesThePostingsToTheBackgroundBuild) {
  // A store of many distinct words would have the collection hold every one of them until the end.
  // Past its budget (here a few kilobytes: the first steps' words) it stops and gives its lists up
  // at its next write, the last step's included, and the rebuild itself completes.
  memory_budget = 4096;
  rebuild_with_writers();
  EXPECT_EQ(value<std::string>("SELECT value FROM settings WHERE key = ?", kFtsBackfilledKey), "1");
  expect_lists_left_to_the_background_build();
}

}  // namespace
}  // namespace lumadrift::app
