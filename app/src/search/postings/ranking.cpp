// The exact bm25 ranking of a page of frequent words over their postings, with the index's rows past
// the postings' marks.

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "app/src/search/fts.h"
#include "app/src/search/postings/postings_internal.h"
#include "platform/sqlite/snapshot_read.h"

namespace lumadrift::app {

using namespace postings;

namespace {

// bm25's constants as the index applies them.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// The query's terms: the single index token of each word, or nullopt when a word is none or several
// (a phrase).
std::optional<std::vector<std::string>> single_terms(const IndexTokenizer& tokenizer,
                                                     const std::vector<std::string>& words) {
  std::vector<std::string> terms;
  for (const auto& word : words) {
    auto tokens = tokenizer.query_tokens(word);
    if (tokens.size() != 1) return std::nullopt;
    terms.push_back(std::move(tokens.front()));
  }
  return terms;
}

// One term's postings in row order. The blocks' first rows and bounds are known first; a block's
// postings are read only when the walk reaches into it, so blocks passed over are never decoded.
class PostingCursor {
 public:
  PostingCursor(sqlite::Connection& db, const std::string& term, std::shared_ptr<const BlockHeads> heads)
      : rows_(db.prepare("SELECT first_row, rows FROM fts_postings WHERE term = ? AND first_row >= ? ORDER BY "
                         "first_row")),
        term_(term),
        heads_(std::move(heads)),
        first_rows_(heads_->first_rows) {
    enter(0);
  }
  size_t blocks() const { return first_rows_.size(); }
  int64_t first_row_of(size_t k) const { return first_rows_[k]; }
  // The bounds of block `k`; empty: unknown.
  std::span<const BoundPair> bounds_of(size_t k) const {
    const auto& ends = heads_->bounds_end;
    return {heads_->bounds.data() + ends[k], ends[k + 1] - ends[k]};
  }
  // The last row block `k` can hold: the row before the next block's first.
  int64_t last_row_of(size_t k) const {
    return k + 1 < first_rows_.size() ? first_rows_[k + 1] - 1 : std::numeric_limits<int64_t>::max();
  }
  // The blocks that can hold rows from `low` to `high`: [first, end).
  std::pair<size_t, size_t> blocks_over(int64_t low, int64_t high) const {
    auto first = std::upper_bound(first_rows_.begin(), first_rows_.end(), low);
    if (first != first_rows_.begin()) --first;
    const auto end = std::upper_bound(first, first_rows_.end(), high);
    return {static_cast<size_t>(first - first_rows_.begin()), static_cast<size_t>(end - first_rows_.begin())};
  }
  // `blocks_over(low, high)` found forward from the blocks over an earlier, lower stretch.
  std::pair<size_t, size_t> blocks_over_after(int64_t low, int64_t high, std::pair<size_t, size_t> earlier) const {
    auto [first, end] = earlier;
    const size_t n = first_rows_.size();
    while (first + 1 < n && first_rows_[first + 1] <= low) ++first;
    end = std::max(end, first);
    while (end < n && first_rows_[end] <= high) ++end;
    return {first, end};
  }
  // The block that can hold `row`, found forward from block `k` (rows asked in ascending order); none
  // (`blocks()`) for a row before the first block.
  size_t block_holding(int64_t row, size_t k) const {
    if (first_rows_.empty() || row < first_rows_.front()) return first_rows_.size();
    if (k >= first_rows_.size()) k = 0;
    while (k + 1 < first_rows_.size() && first_rows_[k + 1] <= row) ++k;
    return k;
  }

  bool done() const { return at_ == block_.size(); }
  const Posting& current() const { return block_[at_]; }
  // The postings of the block the cursor is in.
  const std::vector<Posting>& block_postings() const { return block_; }
  void next() {
    if (++at_ == block_.size()) enter(block_at_ + 1);
  }
  // Moves to the first posting at or after `row`, decoding only the block that can hold it.
  void seek(int64_t row) {
    if (done()) return;
    // The block that can hold it: the last one starting at or before it. The next one starts past it.
    if (block_.back().row < row) enter(std::max(blocks_over(row, row).first, block_at_ + 1));
    if (done()) return;
    const auto by_row = [](const Posting& p, int64_t r) { return p.row < r; };
    at_ = static_cast<size_t>(
        std::lower_bound(block_.begin() + static_cast<std::ptrdiff_t>(at_), block_.end(), row, by_row) -
        block_.begin());
    if (done()) enter(block_at_ + 1);
  }
  // Moves to the first posting of block `k`.
  void enter(size_t k) {
    at_ = 0;
    if (k == block_at_ && !block_.empty()) return;
    block_.clear();
    for (block_at_ = k; block_at_ < first_rows_.size(); ++block_at_) {
      read_block(block_at_);
      if (!block_.empty()) return;
    }
  }

 private:
  // Blocks stepped over rather than sought: stepping past a row without reading its postings costs
  // less than a seek.
  static constexpr size_t kStepOver = 8;

  void read_block(size_t k) {
    const int64_t wanted = first_rows_[k];
    if (!positioned_ || k < next_ || k - next_ > kStepOver) {
      rows_.reset();
      rows_.bind_all(term_, wanted);
      positioned_ = true;
    }
    while (rows_.step()) {
      const int64_t first = rows_.get<int64_t>(0);
      if (first < wanted) continue;
      next_ = k + 1;
      if (first != wanted) throw DamagedPostings();  // the blocks changed under one read transaction
      const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(rows_.raw(), 1));
      decode_postings(first, bytes, static_cast<size_t>(sqlite3_column_bytes(rows_.raw(), 1)), block_);
      return;
    }
    throw DamagedPostings();
  }

  sqlite::Statement rows_;
  std::string term_;
  std::shared_ptr<const BlockHeads> heads_;
  // Its heads' first rows, named for the walk.
  std::span<const int64_t> first_rows_;
  bool positioned_ = false;
  size_t next_ = 0;  // the block the statement reads next
  size_t block_at_ = 0;
  std::vector<Posting> block_;
  size_t at_ = 0;
};

// The best `window` rows seen, by (score, row): a bounded heap whose top is the worst kept row.
class TopRows {
 public:
  explicit TopRows(int64_t window) : window_(static_cast<size_t>(std::max<int64_t>(window, 0))) {}
  void offer(int64_t row, double score) {
    const RankedRow r{row, score};
    if (heap_.size() < window_) {
      heap_.push_back(r);
      std::push_heap(heap_.begin(), heap_.end(), better);
    } else if (!heap_.empty() && better(r, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), better);
      heap_.back() = r;
      std::push_heap(heap_.begin(), heap_.end(), better);
    }
  }
  // Whether a row must beat the worst kept one to be kept, and that row's score.
  bool full() const { return window_ > 0 && heap_.size() == window_; }
  double worst() const { return heap_.front().score; }
  std::vector<RankedRow> best_first() && {
    std::sort_heap(heap_.begin(), heap_.end(), better);
    return std::move(heap_);
  }

 private:
  static bool better(const RankedRow& a, const RankedRow& b) {
    return a.score < b.score || (a.score == b.score && a.row < b.row);
  }
  size_t window_;
  std::vector<RankedRow> heap_;
};

// bm25 as the index computes it, operation for operation, so equal rows get equal doubles.
class Bm25 {
 public:
  Bm25(const IndexTotals& totals, const std::vector<int64_t>& hits)
      : avgdl_(static_cast<double>(totals.tokens) / static_cast<double>(totals.rows)) {
    for (const int64_t n : hits) {
      double idf = std::log((static_cast<double>(totals.rows - n) + 0.5) / (static_cast<double>(n) + 0.5));
      if (idf <= 0.0) idf = 1e-6;
      idf_.push_back(idf);
    }
  }
  // `counts[i]` is phrase i's occurrences in the row.
  double score(const int64_t* counts, int64_t length) const {
    const double d = static_cast<double>(length);
    double score = 0.0;
    for (size_t i = 0; i < idf_.size(); ++i) {
      const double f = static_cast<double>(counts[i]);
      score += idf_[i] * ((f * (kK1 + 1.0)) / (f + kK1 * (1 - kB + kB * d / avgdl_)));
    }
    return -1.0 * score;
  }
  // What phrase i adds to the score of a row where it is found `count` times among `length` tokens, a
  // little above: no rounding of the score's sum makes the row better than this says.
  double weight(size_t i, int64_t count, int64_t length) const {
    const double f = static_cast<double>(count);
    const double d = static_cast<double>(length);
    return idf_[i] * ((f * (kK1 + 1.0)) / (f + kK1 * (1 - kB + kB * d / avgdl_))) * (1.0 + 1e-9);
  }
  // The length from which a row holding phrase i `count` times weighs no more than `limit` for it
  // (by `weight`), a little long: from there on a row cannot beat what needs more than `limit`. The
  // weight falls as the row grows, so this compares a row's length instead of computing its weight.
  // The largest length when no row weighs that little or `limit` is not positive.
  int64_t length_weighing_at_most(size_t i, int64_t count, double limit) const {
    constexpr auto kNever = std::numeric_limits<int64_t>::max();
    if (!(limit > 0.0) || count <= 0) return kNever;
    // weight <= limit  <=>  f + k1 (1 - b + b d / avgdl) >= idf f (k1 + 1) (1 + 1e-9) / limit.
    const double f = static_cast<double>(count);
    const double d = (idf_[i] * f * (kK1 + 1.0) * (1.0 + 1e-9) / limit - f - kK1 * (1 - kB)) * avgdl_ / (kK1 * kB);
    // Two tokens more than the bound: the weight at that length is below the limit by far more than
    // any rounding of the weight's own computation.
    if (!(d < 1e15)) return kNever;
    return d < 0.0 ? 0 : static_cast<int64_t>(d) + 2;
  }
  // The most phrase i can add to the score of a row of a block with these bounds: the best pair's
  // weight. Unknown bounds give no limit.
  double best_weight(size_t i, std::span<const BoundPair> bounds) const {
    if (bounds.empty()) return std::numeric_limits<double>::infinity();
    double best = 0.0;
    for (const BoundPair& pair : bounds) best = std::max(best, weight(i, pair.count, pair.length));
    return best;
  }

 private:
  double avgdl_;
  std::vector<double> idf_;
};

// Rows of the index matching every word past a row, each with each word's count and the tokens it
// holds at least.
class RowsPast {
 public:
  explicit RowsPast(size_t phrases) : stride_(phrases + 2) {}
  size_t size() const { return values_.size() / stride_; }
  int64_t row(size_t r) const { return values_[r * stride_]; }
  const int64_t* counts_of(size_t r) const { return values_.data() + r * stride_ + 1; }
  int64_t least_length(size_t r) const { return values_[r * stride_ + stride_ - 1]; }
  // Per row its number, each phrase's count and its least length, as "lumadrift_rows_past" writes.
  std::vector<int64_t>& values() { return values_; }
  // Puts the rows in row order (the index gives them so; nothing here relies on it).
  void order_by_row() {
    const size_t n = size();
    bool ordered = true;
    for (size_t r = 1; r < n && ordered; ++r) ordered = row(r - 1) < row(r);
    if (ordered) return;
    std::vector<size_t> order(n);
    for (size_t r = 0; r < n; ++r) order[r] = r;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return row(a) < row(b); });
    std::vector<int64_t> sorted;
    sorted.reserve(values_.size());
    for (const size_t r : order) {
      sorted.insert(sorted.end(), values_.begin() + static_cast<std::ptrdiff_t>(r * stride_),
                    values_.begin() + static_cast<std::ptrdiff_t>((r + 1) * stride_));
    }
    values_ = std::move(sorted);
  }

 private:
  size_t stride_;
  std::vector<int64_t> values_;
};

// The index's first and last row ids, when it has rows.
std::optional<std::pair<int64_t, int64_t>> index_row_span(sqlite::Connection& db) {
  auto st = db.query("SELECT (SELECT min(id) FROM messages_fts_docsize), (SELECT max(id) FROM messages_fts_docsize)");
  if (!st.step() || st.is_null(0) || st.is_null(1)) return std::nullopt;
  return std::pair{st.get<int64_t>(0), st.get<int64_t>(1)};
}

// Whether the index rows past `after` are over two fifths of its span of rows: a row the walk of a
// word's whole list passes costs about 320 instructions, one it hands over 370 more, one the
// statement's loop hands over 1,150; past two fifths of the list the walk costs less.
bool most_rows_past(sqlite::Connection& db, int64_t after) {
  const auto span = index_row_span(db);
  if (!span) return false;
  const auto low = static_cast<double>(span->first);
  const auto high = static_cast<double>(span->second);
  return high > low && (high - static_cast<double>(after)) / (high - low) > 0.4;
}

// Runs a statement of the rows past `sink.after` (?1 the match, ?2 the mark, ?3 the sink).
void read_into_sink(sqlite::Statement& st, const std::string& match, RowsPastSink& sink) {
  st.bind(1, match);
  st.bind(2, sink.after);
  if (sqlite3_bind_pointer(st.raw(), 3, &sink, kRowsPastSink, nullptr) != SQLITE_OK) {
    throw Error("cannot hand the full-text rows past a mark their sink");
  }
  st.step();
  if (sink.failed) throw Error("full-text phrase positions unavailable");
}

// The rows past `after` and up to `through` holding every word, seeking past the mark in the index's
// AND, appended to `values` as "lumadrift_rows_past" writes them.
void seek_rows_past(sqlite::Connection& db, const std::string& match, int64_t after, int64_t through,
                    std::vector<int64_t>& values) {
  ensure_index_function(db, "lumadrift_rows_past", rows_past_function);
  RowsPastSink sink{after, &values};
  auto st = db.prepare(
      "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH ?1 AND rowid > ?2 AND rowid <= ?4 AND "
      "lumadrift_rows_past(messages_fts, ?3)");
  st.bind(4, through);
  read_into_sink(st, match, sink);
}

// Connections besides the caller's that read rows past a mark side by side.
constexpr size_t kMostRowsPastHelpers = 3;

// The index finds them and hands each row's counts to the sink as it reads, counted as its bm25
// counts them: one word through a walk of its whole list when most of it is past the mark, else (and
// for several words) a seek past the mark, in spans of row ids shared out among connections when
// `sharing` allows.
RowsPast rows_past(sqlite::Connection& db, const std::vector<std::string>& words, int64_t after,
                   const RowsPastSharing& sharing) {
  RowsPast out(words.size());
  const std::string match = fts_match_expression(words);
  if (words.size() == 1 && most_rows_past(db, after)) {
    ensure_index_function(db, "lumadrift_walk_past", walk_past_function);
    RowsPastSink sink{after, &out.values()};
    auto st = db.prepare(
        "SELECT lumadrift_walk_past(messages_fts, ?3) FROM messages_fts WHERE messages_fts MATCH ?1 AND rowid > ?2 "
        "LIMIT 1");
    read_into_sink(st, match, sink);
    out.order_by_row();
    return out;
  }
  constexpr int64_t kLast = std::numeric_limits<int64_t>::max();
  const auto span = sharing.pool != nullptr ? index_row_span(db) : std::nullopt;
  const int64_t from = span ? std::max(after, span->first - 1) : after;
  if (!span || span->second <= from || span->second - from < std::max<int64_t>(sharing.least_span, 2)) {
    seek_rows_past(db, match, after, kLast, out.values());
    out.order_by_row();
    return out;
  }
  // Equal spans of row ids, two for each connection so that one that starts late holds none up; the
  // last reaches past the index's last row. Each span's rows are kept apart and joined in row order.
  // A reader appends to a vector of its own and hands it over whole: appending straight into
  // `shares`, whose elements sit side by side, made every append move a cache line another core was
  // writing, and the readers took 1.6 times as long side by side as one after another.
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  sqlite::SnapshotReaders readers(*sharing.pool, db, std::min(kMostRowsPastHelpers, cores - 1));
  const size_t parts = 2 * (readers.helpers() + 1);
  const int64_t length = span->second - from;
  std::vector<std::vector<int64_t>> shares(parts);
  readers.read(parts, [&](sqlite::Connection& c, size_t k) {
    const int64_t low = from + static_cast<int64_t>(static_cast<__int128>(length) * static_cast<__int128>(k) /
                                                    static_cast<__int128>(parts));
    const int64_t high = k + 1 == parts
                             ? kLast
                             : from + static_cast<int64_t>(static_cast<__int128>(length) *
                                                           static_cast<__int128>(k + 1) / static_cast<__int128>(parts));
    std::vector<int64_t> share;
    seek_rows_past(c, match, low, high, share);
    shares[k] = std::move(share);
  });
  size_t total = 0;
  for (const auto& share : shares) total += share.size();
  out.values().reserve(total);
  for (const auto& share : shares) out.values().insert(out.values().end(), share.begin(), share.end());
  out.order_by_row();
  return out;
}

}  // namespace

std::optional<RankedRows> rank_by_postings(sqlite::Connection& db, const std::vector<std::string>& words,
                                           int64_t window, const RowsPastSharing& sharing) {
  const IndexTokenizer tokenizer(db);
  const auto terms = single_terms(tokenizer, words);
  if (!terms || terms->empty()) return std::nullopt;
  const auto index = index_totals(db);
  if (!index || index->rows <= 0) return std::nullopt;
  // Postings kept for other totals are not read (the search drops them); their terms count as
  // having none.
  const auto kept = postings_totals(db);
  const bool postings_usable = kept && *kept == *index;

  // Rows per phrase (the idf's hit count): a tracked term's from its postings (and, while they are
  // being built, the index's rows past their mark), another's from the index. A frequent term whose
  // build has not started counts as built to before the first row: the index gives all its rows,
  // scored here, which costs less than the index's own ranking (its per-row size lookups).
  const size_t phrases = terms->size();
  std::vector<int64_t> hits(phrases, 0);
  std::vector<std::optional<TermState>> tracked(phrases);
  bool any_postings = false;
  bool any_rare = false;
  bool any_unstarted = false;
  for (size_t i = 0; i < phrases; ++i) {
    if (postings_usable) tracked[i] = term_state(db, (*terms)[i]);
    if (tracked[i]) {
      any_postings = true;
      continue;
    }
    hits[i] = count_matches(db, quoted(words[i]), kTrackedTermRows);
    if (hits[i] >= kTrackedTermRows) {
      tracked[i] = TermState{0, std::numeric_limits<int64_t>::min()};
      any_unstarted = true;
    } else {
      any_rare = true;
    }
  }
  // Only rare terms: the index answers them quickly. A rare term beside a frequent one without
  // postings: the index's AND, bounded by the rare term, is quicker than counting the frequent one.
  if ((!any_postings && !any_unstarted) || (any_rare && any_unstarted)) return std::nullopt;
  // The postings of every tracked term hold all rows up to `covered` (nullopt: all rows).
  std::optional<int64_t> covered;
  for (size_t i = 0; i < phrases; ++i) {
    if (tracked[i] && tracked[i]->built_to)
      covered = std::min(covered.value_or(*tracked[i]->built_to), *tracked[i]->built_to);
  }
  const bool all_tracked = std::all_of(tracked.begin(), tracked.end(), [](const auto& t) { return t.has_value(); });
  const bool one_term = std::all_of(terms->begin(), terms->end(), [&](const auto& t) { return t == terms->front(); });
  // The rows past the shortest mark are not in every list yet: the index gives them. Read before the
  // idf, since for a query of one term they are also all its rows past its mark.
  const RowsPast past = all_tracked && covered ? rows_past(db, words, *covered, sharing) : RowsPast{phrases};
  for (size_t i = 0; i < phrases; ++i) {
    if (!tracked[i]) continue;  // a rare term, counted above
    hits[i] = tracked[i]->rows;
    if (!tracked[i]->built_to) continue;
    if (all_tracked && one_term) {
      hits[i] += static_cast<int64_t>(past.size());
      continue;
    }
    // The rows past the term's mark that hold every word are some of its rows there. A term in half
    // the index's rows or more weighs the idf's floor whatever its exact count, so when these make
    // up half, the index need not count the rest (a pass over them as long as the read of the rows).
    int64_t known = 0;
    for (size_t r = 0; r < past.size(); ++r) known += past.row(r) > *tracked[i]->built_to ? 1 : 0;
    hits[i] +=
        2 * (hits[i] + known) >= index->rows ? known : count_matches_after(db, quoted(words[i]), *tracked[i]->built_to);
  }
  const Bm25 bm25(*index, hits);
  RankedRows out;
  TopRows top(window);
  std::vector<int64_t> counts(phrases, 0);

  if (all_tracked) {
    // Every term tracked: walk the shortest list and seek the others (one cursor per distinct term),
    // over the rows every list holds.
    std::vector<std::string> distinct(terms->begin(), terms->end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::vector<PostingCursor> cursors;
    cursors.reserve(distinct.size());
    for (const auto& term : distinct) {
      const size_t i = static_cast<size_t>(std::find(terms->begin(), terms->end(), term) - terms->begin());
      cursors.emplace_back(db, term, block_heads(db, term, *tracked[i], *index));
    }
    std::vector<size_t> cursor_of(phrases);
    size_t lead = 0;
    for (size_t i = 0; i < phrases; ++i) {
      cursor_of[i] =
          static_cast<size_t>(std::lower_bound(distinct.begin(), distinct.end(), (*terms)[i]) - distinct.begin());
      if (tracked[i]->rows < tracked[lead]->rows) lead = i;
    }
    PostingCursor& leader = cursors[cursor_of[lead]];
    const size_t lead_cursor = cursor_of[lead];
    // The most each phrase adds to a row's score, per block of its term.
    std::vector<std::vector<double>> best(cursors.size());
    for (size_t i = 0; i < phrases; ++i) {
      auto& weights = best[cursor_of[i]];
      if (!weights.empty()) continue;  // a repeated word: the same term, the same weights
      const PostingCursor& cursor = cursors[cursor_of[i]];
      for (size_t b = 0; b < cursor.blocks(); ++b) weights.push_back(bm25.best_weight(i, cursor.bounds_of(b)));
    }
    // The best score a row from `low` to `high` can have, with the lead phrase's weight given.
    std::vector<double> others(phrases, 0.0);
    const auto best_score = [&](double lead_weight) {
      double sum = 0.0;
      for (size_t i = 0; i < phrases; ++i) sum += cursor_of[i] == lead_cursor ? lead_weight : others[i];
      return -1.0 * sum;
    };
    // The best score of a row of `length` tokens holding the lead term `lead_count` times and each
    // other term at most `most[c]` times. A row's length is the same in every list, which ties the
    // other terms' bounds to it: a short row cannot take a count that only long rows reach there.
    std::vector<int64_t> most(cursors.size(), 0);
    std::vector<size_t> holding_steps;
    const auto score_at_most = [&](int64_t lead_count, int64_t length) {
      double sum = 0.0;
      for (size_t i = 0; i < phrases; ++i) {
        sum += bm25.weight(i, cursor_of[i] == lead_cursor ? lead_count : most[cursor_of[i]], length);
      }
      return -1.0 * sum;
    };
    // The other cursors' blocks over the lead block's rows.
    std::vector<std::pair<size_t, size_t>> over(cursors.size());
    // Per cursor, the pairs of the blocks a stretch of rows falls in, by length: (length, the most
    // count of a pair no longer).
    std::vector<std::vector<BoundPair>> steps(cursors.size());
    // The best score any row of lead block k can have. At each length, the count of each term in a
    // row of that length is at most the most count of its pairs no longer than it (lead: this
    // block's pairs; other terms: those of their blocks over its rows). Between the lengths of those
    // pairs counts stay and weights fall as rows grow, so only those lengths need trying. Infinite
    // (worse than any) when no row of the block can hold every term; minus infinity when a block's
    // bounds are unknown. It stops at the first length that beats `worst`: only whether one does is
    // asked.
    // Per cursor, the blocks its steps were gathered from (the other cursors' stay the same over
    // several lead blocks), and whether one of them has no bounds.
    std::vector<std::pair<size_t, size_t>> steps_of(cursors.size(), {1, 0});
    std::vector<char> steps_unknown(cursors.size(), 0);
    const auto gather_steps = [&](size_t c, std::pair<size_t, size_t> range) {
      if (steps_of[c] == range) return;
      steps_of[c] = range;
      auto& pairs = steps[c];
      pairs.clear();
      steps_unknown[c] = 0;
      for (size_t b = range.first; b < range.second; ++b) {
        const auto block = cursors[c].bounds_of(b);
        if (block.empty()) steps_unknown[c] = 1;
        // Stored most frequent first, so longest first: reversed, one block's pairs are in order.
        pairs.insert(pairs.end(), block.rbegin(), block.rend());
      }
      const auto by_length = [](const BoundPair& x, const BoundPair& y) { return x.length < y.length; };
      if (!std::is_sorted(pairs.begin(), pairs.end(), by_length)) std::sort(pairs.begin(), pairs.end(), by_length);
      for (size_t j = 1; j < pairs.size(); ++j) pairs[j].count = std::max(pairs[j].count, pairs[j - 1].count);
    };
    const auto joint_block_score = [&](size_t k, double worst) {
      for (size_t c = 0; c < cursors.size(); ++c) {
        gather_steps(c, c == lead_cursor ? std::pair<size_t, size_t>{k, k + 1} : over[c]);
        if (steps_unknown[c]) return -std::numeric_limits<double>::infinity();
      }
      if (cursors.size() == 2) {
        // Two lists (most searches of several words): their steps merged by length, one pair at a
        // time. A length both lists hold is tried first with one list's count of the length before
        // it, which only gives a worse score than the try after it with both.
        const auto& a = steps[0];
        const auto& b = steps[1];
        size_t i = 0;
        size_t j = 0;
        double score = std::numeric_limits<double>::infinity();
        most[0] = 0;
        most[1] = 0;
        while (i < a.size() || j < b.size()) {
          const bool from_a = j == b.size() || (i < a.size() && a[i].length <= b[j].length);
          const BoundPair& pair = from_a ? a[i++] : b[j++];
          most[from_a ? 0 : 1] = pair.count;
          if (most[0] > 0 && most[1] > 0) {
            score = std::min(score, score_at_most(most[lead_cursor], pair.length));
            if (score < worst) return score;
          }
        }
        return score;
      }
      // The pairs' lengths in ascending order, each once: the next is the shortest not yet passed.
      std::vector<size_t>& at = holding_steps;
      at.assign(cursors.size(), 0);
      double score = std::numeric_limits<double>::infinity();
      for (;;) {
        int64_t length = std::numeric_limits<int64_t>::max();
        for (size_t c = 0; c < cursors.size(); ++c) {
          if (at[c] < steps[c].size()) length = std::min(length, steps[c][at[c]].length);
        }
        if (length == std::numeric_limits<int64_t>::max()) break;
        bool possible = true;
        for (size_t c = 0; c < cursors.size(); ++c) {
          const auto& pairs = steps[c];
          while (at[c] < pairs.size() && pairs[at[c]].length <= length) ++at[c];
          most[c] = at[c] == 0 ? 0 : pairs[at[c] - 1].count;
          possible = possible && most[c] > 0;
        }
        if (possible) score = std::min(score, score_at_most(most[lead_cursor], length));
        // A row that may beat the worst kept one is enough: the block is read.
        if (score < worst) return score;
      }
      return score;
    };
    // Per count of the lead term, the length from which a row of the entered block cannot win (empty:
    // none known, every row is weighed).
    constexpr int64_t kLosingCounts = 64;
    std::vector<int64_t> losing_from;
    // Each other cursor's block holding the walk's row (rows only grow).
    std::vector<size_t> holding(cursors.size(), 0);
    // A term without postings yet: every row comes from the index.
    const bool from_postings = !covered || *covered != std::numeric_limits<int64_t>::min();
    for (size_t k = 0; from_postings && k < leader.blocks(); ++k) {
      const int64_t low = leader.first_row_of(k);
      if (covered && low > *covered) break;
      const int64_t high = leader.last_row_of(k);
      // Rows are walked in row order, so a row that only ties the worst kept one comes after it and
      // stays out: a block whose best cannot beat the worst is passed over unread.
      const bool bounded = top.full();
      if (bounded) {
        for (size_t c = 0; c < cursors.size(); ++c) {
          if (c != lead_cursor) over[c] = cursors[c].blocks_over_after(low, high, over[c]);
        }
        for (size_t i = 0; i < phrases; ++i) {
          if (cursor_of[i] == lead_cursor) continue;
          double best_over = 0.0;
          for (size_t b = over[cursor_of[i]].first; b < over[cursor_of[i]].second; ++b) {
            best_over = std::max(best_over, best[cursor_of[i]][b]);
          }
          others[i] = best_over;
        }
        if (best_score(best[lead_cursor][k]) >= top.worst() ||
            (cursors.size() > 1 && joint_block_score(k, top.worst()) >= top.worst())) {
          ++out.skipped;
          continue;
        }
        // The lengths from which a row of this block, at each count of its bounds, cannot win with the
        // other lists' best over it: most of a block's rows are passed on that comparison alone.
        if (cursors.size() > 1) {
          double others_sum = 0.0;
          size_t lead_phrases = 0;
          for (size_t i = 0; i < phrases; ++i) {
            if (cursor_of[i] == lead_cursor) {
              ++lead_phrases;
            } else {
              others_sum += others[i];
            }
          }
          const double limit = (-top.worst() - others_sum) / static_cast<double>(lead_phrases);
          const auto bounds = leader.bounds_of(k);
          const int64_t counts_known = bounds.empty() ? 0 : std::min<int64_t>(bounds.front().count, kLosingCounts - 1);
          losing_from.assign(static_cast<size_t>(counts_known) + 1, std::numeric_limits<int64_t>::max());
          for (int64_t c = 1; c <= counts_known; ++c) {
            losing_from[static_cast<size_t>(c)] = bm25.length_weighing_at_most(lead, c, limit);
          }
        }
      }
      leader.enter(k);
      for (const Posting& p : leader.block_postings()) {
        if (covered && p.row > *covered) break;
        if (bounded && static_cast<uint64_t>(p.count) < losing_from.size() &&
            p.length >= losing_from[static_cast<size_t>(p.count)]) {
          ++out.skipped;
          continue;
        }
        const double lead_weight = bm25.weight(lead, p.count, p.length);
        if (bounded && cursors.size() > 1 && best_score(lead_weight) >= top.worst()) {
          ++out.skipped;
          continue;
        }
        // A row of a length no row of another list's block holding it has is not in that list.
        bool possible = true;
        for (size_t c = 0; c < cursors.size() && possible; ++c) {
          if (c == lead_cursor) continue;
          holding[c] = cursors[c].block_holding(p.row, holding[c]);
          most[c] = holding[c] == cursors[c].blocks() ? 0 : most_count_at(cursors[c].bounds_of(holding[c]), p.length);
          possible = most[c] > 0;
        }
        if (!possible) continue;
        // A row whose own weight with the other lists' most at its length cannot beat the worst kept
        // row is not looked up in them (which would read their blocks). The worst only gets better as
        // the walk goes.
        if (bounded && cursors.size() > 1 && score_at_most(p.count, p.length) >= top.worst()) {
          ++out.skipped;
          continue;
        }
        bool everywhere = true;
        for (size_t c = 0; c < cursors.size() && everywhere; ++c) {
          if (c == lead_cursor) continue;
          cursors[c].seek(p.row);
          everywhere = !cursors[c].done() && cursors[c].current().row == p.row;
        }
        if (!everywhere) continue;
        for (size_t i = 0; i < phrases; ++i) {
          counts[i] = cursor_of[i] == lead_cursor ? p.count : cursors[cursor_of[i]].current().count;
        }
        ++out.matches;
        top.offer(p.row, bm25.score(counts.data(), p.length));
      }
    }
    // A row holds at least the tokens up to the end of its last instance, so its best score is its
    // counts' at that length: the rows past the mark that cannot reach the page even so are passed
    // over without their lengths, which would be a walk of the index's size records as long as the
    // read of the rows. They come after every row ranked, so a tie stays out.
    RowLengths row_lengths(db);
    for (size_t r = 0; r < past.size(); ++r) {
      std::copy_n(past.counts_of(r), phrases, counts.begin());
      if (top.full()) {
        const int64_t shortest = std::max(past.least_length(r), *std::max_element(counts.begin(), counts.end()));
        double best = 0.0;
        for (size_t i = 0; i < phrases; ++i) best += bm25.weight(i, counts[i], shortest);
        if (-1.0 * best >= top.worst()) {
          ++out.skipped;
          continue;
        }
      }
      ++out.matches;
      top.offer(past.row(r), bm25.score(counts.data(), row_lengths.of(past.row(r))));
    }
  } else {
    // A rare term among them bounds the matches: the index finds them (its AND skips through the
    // longer lists), and each is counted here.
    std::string match = fts_match_expression(words);
    auto st = db.query("SELECT rowid, content FROM messages_fts WHERE messages_fts MATCH ?", match);
    while (st.step()) {
      std::fill(counts.begin(), counts.end(), 0);
      int64_t length = 0;
      for (const auto& token : tokenizer.document_tokens(st.get<std::optional<std::string>>(1).value_or(""))) {
        ++length;
        for (size_t i = 0; i < phrases; ++i) {
          if (token == (*terms)[i]) ++counts[i];
        }
      }
      ++out.matches;
      top.offer(st.get<int64_t>(0), bm25.score(counts.data(), length));
    }
  }
  out.rows = std::move(top).best_first();
  return out;
}

}  // namespace lumadrift::app
