// Which terms get postings, and the background build of a term's postings a step at a time.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <unordered_map>

#include "app/src/db/db_log.h"
#include "app/src/search/postings/match_expression.h"
#include "app/src/search/postings/postings_internal.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {

namespace postings {

std::string quoted(const std::string& word) { return fts_match_expression({word}); }

int64_t count_matches(sqlite::Connection& db, const std::string& match, int64_t cap) {
  return db
      .query_value<int64_t>("SELECT count(*) FROM (SELECT 1 FROM messages_fts WHERE messages_fts MATCH ? LIMIT ?)",
                            match, cap)
      .value_or(0);
}

int64_t count_matches_after(sqlite::Connection& db, const std::string& match, int64_t after) {
  return db
      .query_value<int64_t>("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH ? AND rowid > ?", match, after)
      .value_or(0);
}

}  // namespace postings

using namespace postings;

PostingsBuild build_postings_batch(sqlite::Connection& db, const std::string& term, size_t batch,
                                   std::chrono::steady_clock::duration hold) {
  batch = std::max<size_t>(batch, 1);
  sqlite::Transaction tx(db, sqlite::Transaction::Mode::Immediate);
  const auto locked_at = std::chrono::steady_clock::now();
  auto state = term_state(db, term);
  if (state && !state->built_to) return PostingsBuild::Done;
  const auto index = index_totals(db);
  if (!index) return PostingsBuild::Done;
  // The term is searched as itself: a folded index token reads back as the same single token.
  if (single_index_term(db, term) != term) return PostingsBuild::Done;
  if (!postings_totals(db)) {
    db.execute("INSERT INTO fts_posting_totals (id, rows, tokens) VALUES (1, ?, ?)", index->rows, index->tokens);
  }
  if (!state) {
    // Blocks without their term row are left by no writer; cleared anyway so the build starts clean.
    db.execute("DELETE FROM fts_postings WHERE term = ?", term);
    db.execute("INSERT INTO fts_posting_terms (term, rows, built_to) VALUES (?, 0, 0)", term);
    state = TermState{0, 0};
  }
  // The index counts each row's occurrences itself (its position lists) and keeps each row's length,
  // which is many times faster than reading and cutting every text again; it seeks to the mark.
  ensure_index_function(db, "lumadrift_instances", instances_function);
  RowLengths lengths(db);
  std::vector<Posting> postings;
  postings.reserve(std::min<size_t>(batch, 16384));
  // Every row past the mark read: that was under the write lock, so the term is complete; from now on
  // its writers keep all of it.
  bool complete = false;
  {
    auto st = db.query(
        "SELECT rowid, lumadrift_instances(messages_fts) FROM messages_fts WHERE messages_fts MATCH ? AND rowid > ? "
        "ORDER BY rowid LIMIT ?",
        quoted(term), *state->built_to, static_cast<int64_t>(batch));
    for (;;) {
      // The lock is held for `hold` at most (a row at least, so every step moves the mark).
      if (postings.size() % 64 == 0 && !postings.empty() && std::chrono::steady_clock::now() - locked_at >= hold) {
        break;
      }
      if (!st.step()) {
        complete = postings.size() < batch;
        break;
      }
      const int64_t row = st.get<int64_t>(0);
      postings.push_back({row, st.get<int64_t>(1), lengths.of(row)});
    }
  }
  const std::optional<int64_t> mark = complete ? std::nullopt : std::optional<int64_t>(postings.back().row);
  const auto added = static_cast<int64_t>(postings.size());
  append_postings(db, term, std::move(postings));
  db.execute("UPDATE fts_posting_terms SET rows = rows + ?, built_to = ? WHERE term = ?", added, mark, term);
  tx.commit();
  if (complete) db_log::info("Full-text postings built for a term found in {} messages", state->rows + added);
  return complete ? PostingsBuild::Done : PostingsBuild::More;
}

std::vector<std::string> frequent_terms_without_postings(sqlite::Connection& db, const std::vector<std::string>& words,
                                                         int64_t min_rows) {
  std::vector<std::string> out;
  for (const auto& word : words) {
    const auto term = single_index_term(db, word);
    if (!term || std::find(out.begin(), out.end(), *term) != out.end()) continue;
    const auto state = term_state(db, *term);
    if (state && !state->built_to) continue;
    if (count_matches(db, quoted(*term), min_rows) >= min_rows) out.push_back(*term);
  }
  return out;
}

std::vector<std::string> unfinished_postings_terms(sqlite::Connection& db) {
  std::vector<std::string> out;
  // The largest first: the build goes most frequent first, so that is the one it was on.
  auto st = db.query("SELECT term FROM fts_posting_terms WHERE built_to IS NOT NULL ORDER BY rows DESC, term");
  while (st.step()) out.push_back(st.get<std::string>(0));
  return out;
}

std::vector<std::string> sample_frequent_terms(sqlite::Connection& db, int64_t min_rows, size_t sample) {
  // Builds cut short (the program ended during one) resume first.
  std::vector<std::string> out = unfinished_postings_terms(db);
  const auto index = index_totals(db);
  if (!index || index->rows <= 0 || sample == 0) return out;
  const auto bound = [&](const char* order) {
    return db.query_value<int64_t>(fmt::format("SELECT rowid FROM messages_fts ORDER BY rowid {} LIMIT 1", order))
        .value_or(0);
  };
  const int64_t low = bound("ASC");
  const int64_t high = bound("DESC");
  // Each row read on its own statement (a seek): nothing holds a read lock for the whole sample.
  const IndexTokenizer tokenizer(db);
  std::unordered_map<std::string, int64_t> rows_with;
  int64_t sampled = 0;
  int64_t previous = low - 1;
  const auto span = static_cast<double>(high - low);
  // One row from each of `sample` equal stretches, at a random place in it (a fixed seed: the same
  // store gives the same sample), so rows written in a repeating pattern cannot hide a term.
  std::mt19937 place(4096);
  std::uniform_real_distribution<double> within(0.0, 1.0);
  for (size_t i = 0; i < sample; ++i) {
    const double stretch = (static_cast<double>(i) + within(place)) / static_cast<double>(sample);
    const auto at = std::max(previous + 1, low + static_cast<int64_t>(span * stretch));
    auto st = db.query("SELECT rowid, content FROM messages_fts WHERE rowid >= ? ORDER BY rowid LIMIT 1", at);
    if (!st.step()) break;
    previous = st.get<int64_t>(0);
    ++sampled;
    for (const auto& [term, count] :
         document_terms(tokenizer, st.get<std::optional<std::string>>(1).value_or("")).counts) {
      ++rows_with[term];
    }
  }
  if (sampled == 0) return out;
  // Half the threshold in the sample's estimate, so a term near it is confirmed by the index rather
  // than lost to the sample's chance.
  std::vector<std::pair<int64_t, std::string>> likely;
  for (auto& [term, n] : rows_with) {
    if (static_cast<double>(n) * static_cast<double>(index->rows) / static_cast<double>(sampled) >=
        static_cast<double>(min_rows) / 2) {
      likely.emplace_back(n, term);
    }
  }
  std::sort(likely.begin(), likely.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  for (const auto& [n, term] : likely) {
    if (std::find(out.begin(), out.end(), term) != out.end()) continue;
    const auto state = term_state(db, term);
    if (state && !state->built_to) continue;
    if (single_index_term(db, term) != term) continue;
    if (count_matches(db, quoted(term), min_rows) >= min_rows) out.push_back(term);
  }
  return out;
}

void track_frequent_terms(sqlite::Connection& db, const std::vector<std::string>& words, int64_t min_rows) {
  drop_postings_out_of_step(db);
  for (const auto& term : frequent_terms_without_postings(db, words, min_rows)) {
    while (build_postings_batch(db, term) == PostingsBuild::More) {
    }
  }
}

}  // namespace lumadrift::app
