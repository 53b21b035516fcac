// The exact bm25 ranking of a page of frequent words over their postings, with the index's rows past
// the postings' marks.

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/src/search/postings/match_expression.h"
#include "app/src/search/postings/postings_internal.h"
#include "app/src/search/postings/rows_past.h"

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

// What the phrases' terms hold before the ranking: rows per phrase (the idf's hit count) so far, and
// each tracked term's postings state.
struct PhraseTerms {
  std::vector<int64_t> hits;
  std::vector<std::optional<TermState>> tracked;
  bool any_postings = false;
  bool any_rare = false;
  bool any_unstarted = false;
};

// A tracked term's hits come from its postings (and, while they are being built, the index's rows
// past their mark), another's from the index. A frequent term whose build has not started counts as
// built to before the first row: the index gives all its rows, scored here, which costs less than
// the index's own ranking (its per-row size lookups).
PhraseTerms read_phrase_terms(sqlite::Connection& db, const std::vector<std::string>& words,
                              const std::vector<std::string>& terms, bool postings_usable) {
  const size_t phrases = terms.size();
  PhraseTerms out{std::vector<int64_t>(phrases, 0), std::vector<std::optional<TermState>>(phrases)};
  for (size_t i = 0; i < phrases; ++i) {
    if (postings_usable) out.tracked[i] = term_state(db, terms[i]);
    if (out.tracked[i]) {
      out.any_postings = true;
      continue;
    }
    out.hits[i] = count_matches(db, quoted(words[i]), kTrackedTermRows);
    if (out.hits[i] >= kTrackedTermRows) {
      out.tracked[i] = TermState{0, std::numeric_limits<int64_t>::min()};
      out.any_unstarted = true;
    } else {
      out.any_rare = true;
    }
  }
  return out;
}

// The postings of every tracked term hold all rows up to this mark (nullopt: all rows).
std::optional<int64_t> covered_mark(const std::vector<std::optional<TermState>>& tracked) {
  std::optional<int64_t> covered;
  for (const auto& term : tracked) {
    if (term && term->built_to) covered = std::min(covered.value_or(*term->built_to), *term->built_to);
  }
  return covered;
}

// Each tracked term's hits: its postings' rows and those past its mark. The rows past the term's mark
// that hold every word are some of its rows there. A term in half the index's rows or more weighs the
// idf's floor whatever its exact count, so when these make up half, the index need not count the rest
// (a pass over them as long as the read of the rows).
void count_tracked_hits(sqlite::Connection& db, const std::vector<std::string>& words, const IndexTotals& index,
                        const RowsPast& past, bool all_tracked, bool one_term, PhraseTerms& terms) {
  for (size_t i = 0; i < terms.hits.size(); ++i) {
    const auto& tracked = terms.tracked[i];
    if (!tracked) continue;  // a rare term, counted already
    terms.hits[i] = tracked->rows;
    if (!tracked->built_to) continue;
    if (all_tracked && one_term) {
      terms.hits[i] += static_cast<int64_t>(past.size());
      continue;
    }
    int64_t known = 0;
    for (size_t r = 0; r < past.size(); ++r) known += past.row(r) > *tracked->built_to ? 1 : 0;
    terms.hits[i] += 2 * (terms.hits[i] + known) >= index.rows
                         ? known
                         : count_matches_after(db, quoted(words[i]), *tracked->built_to);
  }
}

// Every term tracked: a walk of the shortest list that seeks the others (one cursor per distinct
// term), over the rows every list holds, passing over the blocks and rows that cannot reach the page.
class PostingsWalk {
 public:
  PostingsWalk(sqlite::Connection& db, const std::vector<std::string>& terms,
               const std::vector<std::optional<TermState>>& tracked, const IndexTotals& index, const Bm25& bm25)
      : bm25_(bm25),
        phrases_(terms.size()),
        cursor_of_(terms.size()),
        others_(terms.size(), 0.0),
        counts_(terms.size(), 0) {
    std::vector<std::string> distinct(terms.begin(), terms.end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    cursors_.reserve(distinct.size());
    for (const auto& term : distinct) {
      const size_t i = static_cast<size_t>(std::find(terms.begin(), terms.end(), term) - terms.begin());
      cursors_.emplace_back(db, term, block_heads(db, term, *tracked[i], index));
    }
    for (size_t i = 0; i < phrases_; ++i) {
      cursor_of_[i] =
          static_cast<size_t>(std::lower_bound(distinct.begin(), distinct.end(), terms[i]) - distinct.begin());
      if (tracked[i]->rows < tracked[lead_]->rows) lead_ = i;
    }
    lead_cursor_ = cursor_of_[lead_];
    const size_t lists = cursors_.size();
    best_.resize(lists);
    for (size_t i = 0; i < phrases_; ++i) {
      auto& weights = best_[cursor_of_[i]];
      if (!weights.empty()) continue;  // a repeated word: the same term, the same weights
      const PostingCursor& cursor = cursors_[cursor_of_[i]];
      for (size_t b = 0; b < cursor.blocks(); ++b) weights.push_back(bm25_.best_weight(i, cursor.bounds_of(b)));
    }
    most_.assign(lists, 0);
    over_.resize(lists);
    steps_.resize(lists);
    steps_of_.assign(lists, {1, 0});
    steps_unknown_.assign(lists, 0);
    holding_.assign(lists, 0);
  }

  // Ranks the rows every list holds up to `covered` into `top`.
  void walk(const std::optional<int64_t>& covered, TopRows& top, RankedRows& out) {
    PostingCursor& leader = cursors_[lead_cursor_];
    for (size_t k = 0; k < leader.blocks(); ++k) {
      const int64_t low = leader.first_row_of(k);
      if (covered && low > *covered) break;
      // Rows are walked in row order, so a row that only ties the worst kept one comes after it and
      // stays out: a block whose best cannot beat the worst is passed over unread.
      const bool bounded = top.full();
      if (bounded) {
        if (passes_over_block(k, low, leader.last_row_of(k), top.worst())) {
          ++out.skipped;
          continue;
        }
        note_losing_lengths(k, top.worst());
      }
      leader.enter(k);
      walk_block(covered, bounded, top, out);
    }
  }

 private:
  // The best score a row can have with the lead phrase's weight given and each other phrase's best
  // over the lead block.
  double best_score(double lead_weight) const {
    double sum = 0.0;
    for (size_t i = 0; i < phrases_; ++i) sum += cursor_of_[i] == lead_cursor_ ? lead_weight : others_[i];
    return -1.0 * sum;
  }

  // The best score of a row of `length` tokens holding the lead term `lead_count` times and each
  // other term at most `most_[c]` times. A row's length is the same in every list, which ties the
  // other terms' bounds to it: a short row cannot take a count that only long rows reach there.
  double score_at_most(int64_t lead_count, int64_t length) const {
    double sum = 0.0;
    for (size_t i = 0; i < phrases_; ++i) {
      sum += bm25_.weight(i, cursor_of_[i] == lead_cursor_ ? lead_count : most_[cursor_of_[i]], length);
    }
    return -1.0 * sum;
  }

  // Whether no row of lead block k (rows `low` to `high`) can beat `worst`: by each phrase's best
  // weight over it, then by the lists' bounds together.
  bool passes_over_block(size_t k, int64_t low, int64_t high, double worst) {
    for (size_t c = 0; c < cursors_.size(); ++c) {
      if (c != lead_cursor_) over_[c] = cursors_[c].blocks_over_after(low, high, over_[c]);
    }
    for (size_t i = 0; i < phrases_; ++i) {
      if (cursor_of_[i] == lead_cursor_) continue;
      double best_over = 0.0;
      for (size_t b = over_[cursor_of_[i]].first; b < over_[cursor_of_[i]].second; ++b) {
        best_over = std::max(best_over, best_[cursor_of_[i]][b]);
      }
      others_[i] = best_over;
    }
    return best_score(best_[lead_cursor_][k]) >= worst || (cursors_.size() > 1 && joint_block_score(k, worst) >= worst);
  }

  // Per cursor, the pairs of the blocks a stretch of rows falls in, by length: (length, the most count
  // of a pair no longer). The other cursors' blocks stay the same over several lead blocks, so the
  // pairs are gathered again only when the blocks change.
  void gather_steps(size_t c, std::pair<size_t, size_t> range) {
    if (steps_of_[c] == range) return;
    steps_of_[c] = range;
    auto& pairs = steps_[c];
    pairs.clear();
    steps_unknown_[c] = 0;
    for (size_t b = range.first; b < range.second; ++b) {
      const auto block = cursors_[c].bounds_of(b);
      if (block.empty()) steps_unknown_[c] = 1;
      // Stored most frequent first, so longest first: reversed, one block's pairs are in order.
      pairs.insert(pairs.end(), block.rbegin(), block.rend());
    }
    const auto by_length = [](const BoundPair& x, const BoundPair& y) { return x.length < y.length; };
    if (!std::is_sorted(pairs.begin(), pairs.end(), by_length)) std::sort(pairs.begin(), pairs.end(), by_length);
    for (size_t j = 1; j < pairs.size(); ++j) pairs[j].count = std::max(pairs[j].count, pairs[j - 1].count);
  }

  // The best score any row of lead block k can have. At each length, the count of each term in a row
  // of that length is at most the most count of its pairs no longer than it (lead: this block's
  // pairs; other terms: those of their blocks over its rows). Between the lengths of those pairs
  // counts stay and weights fall as rows grow, so only those lengths need trying. Infinite (worse than
  // any) when no row of the block can hold every term; minus infinity when a block's bounds are
  // unknown. It stops at the first length that beats `worst`: only whether one does is asked.
  double joint_block_score(size_t k, double worst) {
    for (size_t c = 0; c < cursors_.size(); ++c) {
      gather_steps(c, c == lead_cursor_ ? std::pair<size_t, size_t>{k, k + 1} : over_[c]);
      if (steps_unknown_[c]) return -std::numeric_limits<double>::infinity();
    }
    return cursors_.size() == 2 ? two_list_score(worst) : many_list_score(worst);
  }

  // Two lists (most searches of several words): their steps merged by length, one pair at a time. A
  // length both lists hold is tried first with one list's count of the length before it, which only
  // gives a worse score than the try after it with both.
  double two_list_score(double worst) {
    const auto& a = steps_[0];
    const auto& b = steps_[1];
    size_t i = 0;
    size_t j = 0;
    double score = std::numeric_limits<double>::infinity();
    most_[0] = 0;
    most_[1] = 0;
    while (i < a.size() || j < b.size()) {
      const bool from_a = j == b.size() || (i < a.size() && a[i].length <= b[j].length);
      const BoundPair& pair = from_a ? a[i++] : b[j++];
      most_[from_a ? 0 : 1] = pair.count;
      if (most_[0] > 0 && most_[1] > 0) {
        score = std::min(score, score_at_most(most_[lead_cursor_], pair.length));
        if (score < worst) return score;
      }
    }
    return score;
  }

  // More lists: the pairs' lengths in ascending order, each once, the next the shortest not yet
  // passed.
  double many_list_score(double worst) {
    std::vector<size_t>& at = holding_steps_;
    at.assign(cursors_.size(), 0);
    double score = std::numeric_limits<double>::infinity();
    for (;;) {
      int64_t length = std::numeric_limits<int64_t>::max();
      for (size_t c = 0; c < cursors_.size(); ++c) {
        if (at[c] < steps_[c].size()) length = std::min(length, steps_[c][at[c]].length);
      }
      if (length == std::numeric_limits<int64_t>::max()) break;
      bool possible = true;
      for (size_t c = 0; c < cursors_.size(); ++c) {
        const auto& pairs = steps_[c];
        while (at[c] < pairs.size() && pairs[at[c]].length <= length) ++at[c];
        most_[c] = at[c] == 0 ? 0 : pairs[at[c] - 1].count;
        possible = possible && most_[c] > 0;
      }
      if (possible) score = std::min(score, score_at_most(most_[lead_cursor_], length));
      // A row that may beat the worst kept one is enough: the block is read.
      if (score < worst) return score;
    }
    return score;
  }

  // The lengths from which a row of lead block k, at each count of its bounds, cannot win with the
  // other lists' best over it: most of a block's rows are passed on that comparison alone.
  void note_losing_lengths(size_t k, double worst) {
    if (cursors_.size() <= 1) return;
    double others_sum = 0.0;
    size_t lead_phrases = 0;
    for (size_t i = 0; i < phrases_; ++i) {
      if (cursor_of_[i] == lead_cursor_) {
        ++lead_phrases;
      } else {
        others_sum += others_[i];
      }
    }
    const double limit = (-worst - others_sum) / static_cast<double>(lead_phrases);
    const auto bounds = cursors_[lead_cursor_].bounds_of(k);
    const int64_t counts_known = bounds.empty() ? 0 : std::min<int64_t>(bounds.front().count, kLosingCounts - 1);
    losing_from_.assign(static_cast<size_t>(counts_known) + 1, std::numeric_limits<int64_t>::max());
    for (int64_t c = 1; c <= counts_known; ++c) {
      losing_from_[static_cast<size_t>(c)] = bm25_.length_weighing_at_most(lead_, c, limit);
    }
  }

  // Whether a row of `length` is in every other list's block holding `row`: a row of a length no row
  // of that block has is not in the list.
  bool held_by_others(int64_t row, int64_t length) {
    for (size_t c = 0; c < cursors_.size(); ++c) {
      if (c == lead_cursor_) continue;
      holding_[c] = cursors_[c].block_holding(row, holding_[c]);
      most_[c] = holding_[c] == cursors_[c].blocks() ? 0 : most_count_at(cursors_[c].bounds_of(holding_[c]), length);
      if (most_[c] <= 0) return false;
    }
    return true;
  }

  // Whether every other list holds the row, its cursors left on it when they do.
  bool found_in_others(int64_t row) {
    for (size_t c = 0; c < cursors_.size(); ++c) {
      if (c == lead_cursor_) continue;
      cursors_[c].seek(row);
      if (cursors_[c].done() || cursors_[c].current().row != row) return false;
    }
    return true;
  }

  // The entered lead block's rows: each weighed against the worst kept row (when the page is full)
  // before it is looked up in the other lists, then scored.
  void walk_block(const std::optional<int64_t>& covered, bool bounded, TopRows& top, RankedRows& out) {
    std::vector<int64_t>& counts = counts_;
    const bool several = cursors_.size() > 1;
    for (const Posting& p : cursors_[lead_cursor_].block_postings()) {
      if (covered && p.row > *covered) break;
      if (bounded && static_cast<uint64_t>(p.count) < losing_from_.size() &&
          p.length >= losing_from_[static_cast<size_t>(p.count)]) {
        ++out.skipped;
        continue;
      }
      if (bounded && several && best_score(bm25_.weight(lead_, p.count, p.length)) >= top.worst()) {
        ++out.skipped;
        continue;
      }
      if (!held_by_others(p.row, p.length)) continue;
      // A row whose own weight with the other lists' most at its length cannot beat the worst kept
      // row is not looked up in them (which would read their blocks). The worst only gets better as
      // the walk goes.
      if (bounded && several && score_at_most(p.count, p.length) >= top.worst()) {
        ++out.skipped;
        continue;
      }
      if (!found_in_others(p.row)) continue;
      for (size_t i = 0; i < phrases_; ++i) {
        counts[i] = cursor_of_[i] == lead_cursor_ ? p.count : cursors_[cursor_of_[i]].current().count;
      }
      ++out.matches;
      top.offer(p.row, bm25_.score(counts.data(), p.length));
    }
  }

  // Per count of the lead term, the length from which a row of the entered block cannot win.
  static constexpr int64_t kLosingCounts = 64;

  const Bm25& bm25_;
  size_t phrases_;
  std::vector<PostingCursor> cursors_;
  std::vector<size_t> cursor_of_;  // each phrase's cursor
  size_t lead_ = 0;                // the phrase of the shortest list
  size_t lead_cursor_ = 0;
  std::vector<std::vector<double>> best_;        // the most each phrase adds to a row's score, per block
  std::vector<double> others_;                   // each other phrase's best over the lead block
  std::vector<int64_t> most_;                    // per cursor, the most count a row may have there
  std::vector<std::pair<size_t, size_t>> over_;  // the other cursors' blocks over the lead block's rows
  std::vector<std::vector<BoundPair>> steps_;
  std::vector<std::pair<size_t, size_t>> steps_of_;  // the blocks each cursor's steps were gathered from
  std::vector<char> steps_unknown_;                  // whether one of them has no bounds
  std::vector<size_t> holding_steps_;
  std::vector<int64_t> losing_from_;  // empty: none known, every row is weighed
  std::vector<size_t> holding_;       // each other cursor's block holding the walk's row (rows only grow)
  std::vector<int64_t> counts_;       // each phrase's count in the row being scored
};

// A row past the mark holds at least the tokens up to the end of its last instance, so its best
// score is its counts' at that length: the rows that cannot reach the page even so are passed over
// without their lengths, which would be a walk of the index's size records as long as the read of
// the rows. They come after every row ranked, so a tie stays out.
void rank_rows_past(sqlite::Connection& db, const RowsPast& past, const Bm25& bm25, size_t phrases, TopRows& top,
                    RankedRows& out) {
  std::vector<int64_t> counts(phrases, 0);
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
}

// A rare term among them bounds the matches: the index finds them (its AND skips through the longer
// lists), and each is counted here.
void rank_index_matches(sqlite::Connection& db, const IndexTokenizer& tokenizer, const std::vector<std::string>& words,
                        const std::vector<std::string>& terms, const Bm25& bm25, TopRows& top, RankedRows& out) {
  const size_t phrases = terms.size();
  std::vector<int64_t> counts(phrases, 0);
  std::string match = fts_match_expression(words);
  auto st = db.query("SELECT rowid, content FROM messages_fts WHERE messages_fts MATCH ?", match);
  while (st.step()) {
    std::fill(counts.begin(), counts.end(), 0);
    int64_t length = 0;
    for (const auto& token : tokenizer.document_tokens(st.get<std::optional<std::string>>(1).value_or(""))) {
      ++length;
      for (size_t i = 0; i < phrases; ++i) {
        if (token == terms[i]) ++counts[i];
      }
    }
    ++out.matches;
    top.offer(st.get<int64_t>(0), bm25.score(counts.data(), length));
  }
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
  PhraseTerms phrase_terms = read_phrase_terms(db, words, *terms, kept && *kept == *index);
  // Only rare terms: the index answers them quickly. A rare term beside a frequent one without
  // postings: the index's AND, bounded by the rare term, is quicker than counting the frequent one.
  if ((!phrase_terms.any_postings && !phrase_terms.any_unstarted) ||
      (phrase_terms.any_rare && phrase_terms.any_unstarted)) {
    return std::nullopt;
  }
  const auto& tracked = phrase_terms.tracked;
  const std::optional<int64_t> covered = covered_mark(tracked);
  const bool all_tracked = std::all_of(tracked.begin(), tracked.end(), [](const auto& t) { return t.has_value(); });
  const bool one_term = std::all_of(terms->begin(), terms->end(), [&](const auto& t) { return t == terms->front(); });
  // The rows past the shortest mark are not in every list yet: the index gives them. Read before the
  // idf, since for a query of one term they are also all its rows past its mark.
  const size_t phrases = terms->size();
  const RowsPast past = all_tracked && covered ? rows_past(db, words, *covered, sharing) : RowsPast{phrases};
  count_tracked_hits(db, words, *index, past, all_tracked, one_term, phrase_terms);
  const Bm25 bm25(*index, phrase_terms.hits);
  RankedRows out;
  TopRows top(window);
  if (all_tracked) {
    // A term without postings yet: every row comes from the index.
    PostingsWalk walk(db, *terms, tracked, *index, bm25);
    if (!covered || *covered != std::numeric_limits<int64_t>::min()) walk.walk(covered, top, out);
    rank_rows_past(db, past, bm25, phrases, top, out);
  } else {
    rank_index_matches(db, tokenizer, words, *terms, bm25, top, out);
  }
  out.rows = std::move(top).best_first();
  return out;
}

}  // namespace lumadrift::app
