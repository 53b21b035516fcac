// The stored postings: their blocks, the tracked terms and totals, kept by every writer of index
// rows, and cleared, forgotten and removed when they cannot be trusted.

#include <algorithm>
#include <functional>

#include "app/src/db/db_log.h"
#include "app/src/search/postings/postings_internal.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {

namespace postings {

namespace {

void write_block(sqlite::Connection& db, const std::string& term, const StoredPostingsBlock& block) {
  db.execute("INSERT OR REPLACE INTO fts_postings (term, first_row, rows, bounds) VALUES (?, ?, ?, ?)", term,
             block.first_row, sqlite::Blob{block.rows}, sqlite::Blob{block.bounds});
}

// The block that holds (or would hold) `row`: the last one starting at or before it, else the first.
std::optional<std::pair<int64_t, std::vector<Posting>>> block_for(sqlite::Connection& db, const std::string& term,
                                                                  int64_t row) {
  auto st = db.query(
      "SELECT first_row, rows FROM fts_postings WHERE term = ? AND first_row <= ? ORDER BY first_row DESC "
      "LIMIT 1",
      term, row);
  bool found = st.step();
  // A row before every stored block falls through to here. With blocks starting at 10 and 200, row
  // 150 finds the block at 10 above, while row 5 finds nothing and takes the block at 10 too, to
  // go in at its front.
  if (!found) {
    st = db.query("SELECT first_row, rows FROM fts_postings WHERE term = ? ORDER BY first_row LIMIT 1", term);
    found = st.step();
  }
  // Only a term with no blocks at all gets nullopt; the caller then starts its first block.
  if (!found) return std::nullopt;
  const int64_t first = st.get<int64_t>(0);
  std::vector<Posting> postings;
  const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(st.raw(), 1));
  decode_postings(first, bytes, static_cast<size_t>(sqlite3_column_bytes(st.raw(), 1)), postings);
  return std::make_pair(first, std::move(postings));
}

void replace_block(sqlite::Connection& db, const std::string& term, int64_t old_first,
                   const std::vector<Posting>& postings) {
  // The delete goes by the first row the block was read under, not the first of `postings`,
  // because the change may have added or erased the front posting. A list that became empty ends
  // with this delete.
  db.execute("DELETE FROM fts_postings WHERE term = ? AND first_row = ?", term, old_first);
  if (postings.size() > kBlockRows) {
    // An overfull block splits in two halves, so appends in row order leave blocks half full at worst.
    const size_t half = postings.size() / 2;
    write_blocks(db, term,
                 std::vector<Posting>(postings.begin(), postings.begin() + static_cast<std::ptrdiff_t>(half)));
    write_blocks(db, term, std::vector<Posting>(postings.begin() + static_cast<std::ptrdiff_t>(half), postings.end()));
  } else if (!postings.empty()) {
    write_blocks(db, term, postings);
  }
}

}  // namespace

// Cuts an ascending list into consecutive blocks, the last one possibly shorter: at 128 per block,
// 300 postings become 128, 128 and 44. An empty list writes nothing.
void write_blocks(sqlite::Connection& db, const std::string& term, const std::vector<Posting>& postings) {
  for (size_t i = 0; i < postings.size(); i += kBlockRows) {
    const size_t n = std::min(kBlockRows, postings.size() - i);
    write_block(db, term, encode_postings_block(std::span(postings).subspan(i, n)));
  }
}

// The record is a run of varints, the row count and then a token total per column, and each read
// moves `p` on. Values 3, 5, 7 give 3 rows and 12 tokens. A missing record, or one whose row count
// cannot be read, gives nullopt.
std::optional<IndexTotals> read_index_totals(sqlite::Connection& db) {
  auto st = db.query("SELECT block FROM messages_fts_data WHERE id = 1");
  if (!st.step() || st.is_null(0)) return std::nullopt;
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st.raw(), 0));
  const uint8_t* end = p + sqlite3_column_bytes(st.raw(), 0);
  uint64_t rows = 0;
  if (p == nullptr || !get_sqlite_varint(p, end, rows)) return std::nullopt;
  IndexTotals totals{static_cast<int64_t>(rows), 0};
  uint64_t column = 0;
  while (p < end && get_sqlite_varint(p, end, column)) totals.tokens += static_cast<int64_t>(column);
  return totals;
}

std::optional<IndexTotals> postings_totals(sqlite::Connection& db) {
  auto st = db.query("SELECT rows, tokens FROM fts_posting_totals WHERE id = 1");
  if (!st.step()) return std::nullopt;
  return IndexTotals{st.get<int64_t>(0), st.get<int64_t>(1)};
}

// The two empty values differ: nullopt means the term is not tracked, while an empty `built_to` in
// a returned state means its postings are complete.
std::optional<TermState> term_state(sqlite::Connection& db, const std::string& term) {
  auto st = db.query("SELECT rows, built_to FROM fts_posting_terms WHERE term = ?", term);
  if (!st.step()) return std::nullopt;
  return TermState{st.get<int64_t>(0), st.get<std::optional<int64_t>>(1)};
}

// Tops up the term's last block before starting new ones. The postings must be ascending and lie
// past every stored row, since they are joined on behind the last block without a sort. At 128 per
// block, a last block of 100 and 60 new postings are written again as 128 and 32.
void append_postings(sqlite::Connection& db, const std::string& term, std::vector<Posting> postings) {
  if (postings.empty()) return;
  std::optional<int64_t> partial;
  std::vector<Posting> last;
  {
    // The inner scope ends this statement before the same table is written; `last` and `partial`
    // carry out what is needed from it.
    auto st = db.query("SELECT first_row, rows FROM fts_postings WHERE term = ? ORDER BY first_row DESC LIMIT 1", term);
    if (st.step()) {
      const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(st.raw(), 1));
      decode_postings(st.get<int64_t>(0), bytes, static_cast<size_t>(sqlite3_column_bytes(st.raw(), 1)), last);
      if (last.size() < kBlockRows) partial = st.get<int64_t>(0);
    }
  }
  if (partial) {
    db.execute("DELETE FROM fts_postings WHERE term = ? AND first_row = ?", term, *partial);
    postings.insert(postings.begin(), last.begin(), last.end());
  }
  write_blocks(db, term, postings);
}

namespace {

// Keeps the postings of one row: `sign` +1 adds it, -1 removes it.
void change_row(sqlite::Connection& db, int64_t row, std::string_view indexed_text, int sign) {
  // Without a totals row nothing is kept, so the write is spared the tokenizing.
  const auto totals = postings_totals(db);
  if (!totals) return;
  const IndexTokenizer tokenizer(db);
  const DocumentTerms doc = document_terms(tokenizer, indexed_text);
  for (const auto& [term, count] : doc.counts) {
    // With a mark of 500, row 500 is kept here and row 501 is passed over.
    const auto state = term_state(db, term);
    // Rows past a build's mark are the build's: it reads them from the index when it gets there.
    if (!state || (state->built_to && row > *state->built_to)) continue;
    std::optional<std::pair<int64_t, std::vector<Posting>>> block;
    try {
      block = block_for(db, term, row);
    } catch (const DamagedPostings&) {
      // A damaged block never stops a message write: the postings are dropped at the next search.
      mark_postings_out_of_step(db);
      // Terms handled before this one keep their changes. That does no harm, because the mark
      // condemns the postings of all terms together.
      return;
    }
    std::vector<Posting> postings = block ? std::move(block->second) : std::vector<Posting>{};
    const auto at =
        std::lower_bound(postings.begin(), postings.end(), row, [](const Posting& p, int64_t r) { return p.row < r; });
    const bool present = at != postings.end() && at->row == row;
    // Adding a row that is already there, or removing one that is not, changes no block and ends
    // in the last branch.
    if (sign > 0 && !present) {
      postings.insert(at, Posting{row, count, doc.length});
    } else if (sign < 0 && present) {
      postings.erase(at);
    } else {
      // The postings disagree with the index; the totals check drops them at the next search.
      mark_postings_out_of_step(db);
      return;
    }
    if (block) {
      replace_block(db, term, block->first, postings);
    } else {
      write_blocks(db, term, postings);
    }
    db.execute("UPDATE fts_posting_terms SET rows = rows + ? WHERE term = ?", static_cast<int64_t>(sign), term);
  }
  // The totals move for every row, even one without a tracked term or past every mark, because
  // they are compared with those of the whole index. Removing a row of 12 tokens adds -1 and -12.
  db.execute("UPDATE fts_posting_totals SET rows = rows + ?, tokens = tokens + ? WHERE id = 1",
             static_cast<int64_t>(sign), sign * doc.length);
}

}  // namespace

}  // namespace postings

using namespace postings;

void mark_postings_out_of_step(sqlite::Connection& db) {
  // An index never has -1 rows, so the comparison fails. Later adds and removes move both counts
  // alike and keep them apart. Without a totals row this changes nothing.
  db.execute("UPDATE fts_posting_totals SET rows = -1 WHERE id = 1");
}

void postings_add_row(sqlite::Connection& db, int64_t row, std::string_view indexed_text) {
  change_row(db, row, indexed_text, +1);
}

void postings_remove_row(sqlite::Connection& db, int64_t row, std::string_view indexed_text) {
  // The terms to erase and the length to subtract are worked out again from `indexed_text`, so it
  // must be the text the row was added with.
  change_row(db, row, indexed_text, -1);
}

std::optional<IndexTotals> index_totals(sqlite::Connection& db) { return read_index_totals(db); }

void write_postings_blocks(sqlite::Connection& db, const std::string& term,
                           const std::vector<StoredPostingsBlock>& blocks) {
  for (const StoredPostingsBlock& block : blocks) write_block(db, term, block);
}

int64_t index_row_count(sqlite::Connection& db) {
  const auto totals = index_totals(db);
  return totals ? totals->rows : 0;
}

void clear_postings(sqlite::Connection& db) {
  forget_postings(db);
  db.execute("DELETE FROM fts_postings");
}

// With the totals gone, `change_row` returns at its first check and `drop_postings_out_of_step`
// finds nothing to drop.
void forget_postings(sqlite::Connection& db) {
  db.execute("DELETE FROM fts_posting_terms");
  db.execute("DELETE FROM fts_posting_totals");
}

int64_t remove_postings_blocks(sqlite::Connection& db, size_t limit) {
  // A limit of 0 would remove nothing and return 0, which a caller repeating this reads as
  // finished.
  limit = std::max<size_t>(limit, 1);
  // The blocks' terms are walked by a seek each, not block by block: a store with nothing to remove
  // (every start's build asks) reads a few hundred keys, not tens of megabytes.
  auto first = db.prepare("SELECT term FROM fts_postings ORDER BY term LIMIT 1");
  auto next = db.prepare("SELECT term FROM fts_postings WHERE term > ? ORDER BY term LIMIT 1");
  auto tracked = db.prepare("SELECT 1 FROM fts_posting_terms WHERE term = ?");
  // The limit sits in a subquery because SQLite takes LIMIT on a DELETE itself only when built
  // with that option.
  auto remove = db.prepare(
      "DELETE FROM fts_postings WHERE (term, first_row) IN "
      "(SELECT term, first_row FROM fts_postings WHERE term = ? ORDER BY first_row LIMIT ?)");
  int64_t removed = 0;
  std::optional<std::string> term;
  if (first.step()) term = first.get<std::string>(0);
  // With a limit of 100, an untracked term of 70 blocks, a tracked one and an untracked one of 80,
  // this removes 70, passes over the second and removes 30 of the third. The next call finds the
  // other 50.
  while (term && removed < static_cast<int64_t>(limit)) {
    // SQLite refuses new bindings on a statement that was stepped and not reset.
    tracked.reset();
    tracked.bind_all(*term);
    if (!tracked.step()) {
      remove.reset();
      remove.bind_all(*term, static_cast<int64_t>(limit) - removed);
      remove.execute();
      removed += db.changes();
    }
    // The seek compares with the term's text, so it works even when that term's blocks were just
    // deleted.
    next.reset();
    next.bind_all(*term);
    term = next.step() ? std::optional<std::string>(next.get<std::string>(0)) : std::nullopt;
  }
  return removed;
}

void remove_forgotten_postings(sqlite::Connection& db, size_t batch, const std::function<void()>& after_step) {
  batch = std::max<size_t>(batch, 1);
  for (;;) {
    sqlite::Transaction tx(db, sqlite::Transaction::Mode::Immediate);
    const int64_t removed = remove_postings_blocks(db, batch);
    tx.commit();
    if (removed == 0) return;
    after_step();
    // A short batch means nothing is left, which saves an empty transaction. With batches of 100,
    // 250 blocks take three steps; 200 take two and a third that finds none and skips
    // `after_step`.
    if (removed < static_cast<int64_t>(batch)) return;
  }
}

bool postings_in_step(sqlite::Connection& db) {
  const auto kept = postings_totals(db);
  // An index without totals compares unequal to any kept ones, so it counts as out of step.
  return kept && *kept == index_totals(db);
}

bool drop_postings_out_of_step(sqlite::Connection& db) {
  const auto out_of_step = [&] {
    const auto kept = postings_totals(db);
    return kept && !(*kept == index_totals(db));
  };
  if (!out_of_step()) return false;
  sqlite::Transaction tx(db, sqlite::Transaction::Mode::Immediate);
  // The first check needs no write lock, so the usual search pays only for reads. It is repeated
  // under the lock because another connection may have dropped or rebuilt the postings in between.
  if (!out_of_step()) return false;
  // The search that found them goes on at once; the build that this starts removes the blocks.
  forget_postings(db);
  tx.commit();
  db_log::warn("Full-text postings were out of step with the index; they are built again");
  return true;
}

}  // namespace lumadrift::app
