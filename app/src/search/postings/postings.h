#pragma once
// Postings of the full-text index's frequent terms, kept beside "messages_fts" so that a page of
// frequent words is ranked without the index scoring every match through its auxiliary-function
// interface (about a microsecond a row: half a second for a word found in most messages).
//
// For each tracked term, "fts_postings" holds every index row that contains it, in row
// order, packed in blocks: the row, the term's count in it and the row's length in tokens. Those are
// all bm25 needs besides the index's row count and token total, which are read from the index
// itself, so the score computed here is the index's own bm25, bit for bit, and the page is the same
// page in the same order. Each block also keeps its bounds: the (count, length) pairs of its rows
// that no other row of it beats on both, from which a search knows the best score any of its rows can
// have without reading them. "fts_posting_terms" lists the tracked terms with their row counts;
// "fts_posting_totals" is the row count and token total the postings were kept for: when it differs
// from the index's, something wrote the index without them and they are dropped (and built again).
//
// A term found in `kTrackedTermRows` rows or more gets postings, built in the background a batch of
// rows per transaction (`build_postings_batch`, scheduled by rebuild/postings_build.h): "built_to" records
// the last index row a term's postings are complete up to, NULL once they hold every row. Every
// writer of index rows keeps the postings of the rows up to that mark in the same transaction
// (`postings_add_row`, `postings_remove_row`); rows past it are the build's. A search ranks the rows
// up to a term's mark from its postings and asks the index only for the rows past it. Rarer terms
// need nothing: the index answers them quickly.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sqlite/forward.h"

namespace lumadrift::app {

// Rows a term must be found in before it gets postings.
inline constexpr int64_t kTrackedTermRows = 4096;

// Index rows read per build transaction at most, and the longest a build transaction reads for (it
// stops at the next few rows past it): a writer waits for one such batch at most. Bounded by time
// rather than rows, so a slow machine holds the lock no longer and a quick one wastes no commits.
inline constexpr size_t kPostingsBuildBatch = 1 << 20;
inline constexpr std::chrono::milliseconds kPostingsBuildHold{25};

// Postings per stored block: a new row rewrites one block, a search reads a few thousand of them.
inline constexpr size_t kPostingsBlockRows = 128;

// One index row containing a term: the term's occurrences in it and the row's length in tokens.
struct Posting {
  int64_t row = 0;
  int64_t count = 0;
  int64_t length = 0;
};

// The index's row count and token total (all columns), from its own averages record: the values its
// bm25 reads.
struct IndexTotals {
  int64_t rows = 0;
  int64_t tokens = 0;
  bool operator==(const IndexTotals&) const = default;
};

// nullopt while the index has never held a row.
std::optional<IndexTotals> index_totals(sqlite::Connection& db);

// The stored form of postings: per posting its row's distance from the previous one, its count and
// its length, each an unsigned LEB128 number. Decoding appends, starting from `first_row`; damaged
// bytes throw `DamagedPostings`.
void encode_posting(std::vector<uint8_t>& out, int64_t previous_row, const Posting& posting);
void decode_postings(int64_t first_row, const uint8_t* bytes, size_t size, std::vector<Posting>& out);

// A block of postings in its stored form, encoded ahead of its write.
struct StoredPostingsBlock {
  int64_t first_row = 0;
  std::vector<uint8_t> rows;
  std::vector<uint8_t> bounds;
};
// Encodes 1 to `kPostingsBlockRows` postings (ascending) as one block.
StoredPostingsBlock encode_postings_block(std::span<const Posting> postings);
// Stores encoded blocks of a term, each past every stored one.
void write_postings_blocks(sqlite::Connection& db, const std::string& term,
                           const std::vector<StoredPostingsBlock>& blocks);

// The index's own tokenizer (unicode61, as the table declares it), so the terms and lengths counted
// here are the index's.
class IndexTokenizer {
 public:
  explicit IndexTokenizer(sqlite::Connection& db);
  IndexTokenizer(const IndexTokenizer&) = delete;
  IndexTokenizer& operator=(const IndexTokenizer&) = delete;
  ~IndexTokenizer();

  // The tokens of a document text as the index stores them (folded, cut at the index's token size).
  std::vector<std::string> document_tokens(std::string_view text) const;
  // The tokens of a quoted query string.
  std::vector<std::string> query_tokens(std::string_view text) const;

 private:
  std::vector<std::string> tokens(std::string_view text, int flags) const;
  struct Impl;
  Impl* impl_ = nullptr;
};

// Keep the postings of the tracked terms for an index row just written, or about to be deleted.
// `indexed_text` is the row's content column. Nothing happens while no term is tracked.
void postings_add_row(sqlite::Connection& db, int64_t row, std::string_view indexed_text);
void postings_remove_row(sqlite::Connection& db, int64_t row, std::string_view indexed_text);

// The index's row count, from its own totals (0 for an index that never held a row).
int64_t index_row_count(sqlite::Connection& db);

// Drops every posting (the index is being rebuilt, or was written without them).
void clear_postings(sqlite::Connection& db);

// Stops keeping the postings without removing their blocks: the terms and totals go, so no writer
// changes them and no search ranks from them. A large store's blocks are tens of megabytes, whose
// delete would hold the write lock (and, at its commit, every reader) for a long time: they are
// removed a batch at a time with `remove_postings_blocks` before any new list is written.
void forget_postings(sqlite::Connection& db);
// Removes at most `limit` blocks of forgotten lists (blocks of a term that is not tracked); returns
// how many it removed.
int64_t remove_postings_blocks(sqlite::Connection& db, size_t limit);
// Removes every block of forgotten lists, a transaction of at most `batch` blocks per step;
// `after_step` runs after each step's commit that removed some, so that writers get the lock between.
void remove_forgotten_postings(sqlite::Connection& db, size_t batch, const std::function<void()>& after_step);

// Thrown by the ranking when a stored block cannot be read.
struct DamagedPostings : std::runtime_error {
  DamagedPostings() : std::runtime_error("damaged full-text postings block") {}
};

// Makes the next search drop the postings and rebuild them (they cannot be trusted).
void mark_postings_out_of_step(sqlite::Connection& db);

// One index row of a ranked page, with its bm25 score (lower is better, as the index gives it).
struct RankedRow {
  int64_t row = 0;
  double score = 0.0;
};

struct RankedRows {
  // The best `window` rows by (score, row), best first.
  std::vector<RankedRow> rows;
  // The index rows matching all the words that were ranked.
  int64_t matches = 0;
  // Blocks of postings passed over unread because none of their rows could reach the window: while
  // any were, `matches` leaves their rows out, so `rows` is not known to hold every match.
  int64_t skipped = 0;
  // Whether `rows` holds every row matching all the words.
  bool every_match() const { return skipped == 0 && matches == static_cast<int64_t>(rows.size()); }
};

// The best `window` index rows for rows containing every one of `words` (each searched as a quoted
// string), ranked by the index's bm25, when at least one word's term has postings. Once `window` rows
// are held, blocks whose bounds show no row of theirs can beat the worst of them are passed over, so
// a frequent word costs about its blocks' bounds rather than all its rows. Postings still
// being built rank the rows up to their mark; the index gives the rows past it, scored the same way.
// nullopt when the postings cannot give the exact answer cheaply: a word that is not a single index
// term, only rare terms, or a frequent term whose build has not started; the caller then asks the
// index itself. The caller holds a read transaction around this and the rows' reads, so they see
// one state of the index.
//
// With several words, the rows past a mark come from the index's AND of them, most of a half-built
// search's time; it splits by row id, so `sharing` may name the pool whose connections read those
// rows side by side with `db`, in the snapshot of its read transaction, once they span at least
// `least_span` row ids (below that one connection is done before others could start).
struct RowsPastSharing {
  sqlite::Pool* pool = nullptr;
  int64_t least_span = 20'000;
};
std::optional<RankedRows> rank_by_postings(sqlite::Connection& db, const std::vector<std::string>& words,
                                           int64_t window, const RowsPastSharing& sharing = {});

// Whether a term's postings are complete after a build step.
enum class PostingsBuild { More, Done };

// One step of a term's build, in one write transaction of its own: up to `batch` index rows past the
// term's mark, read for `hold` at most (the first step registers the term). `Done` once the postings
// hold every row, or when the term cannot be built (no index yet, or its token is not one index term).
PostingsBuild build_postings_batch(sqlite::Connection& db, const std::string& term, size_t batch = kPostingsBuildBatch,
                                   std::chrono::steady_clock::duration hold = kPostingsBuildHold);

// The index term a search word stands for: nullopt when the word is none or several (a phrase).
std::optional<std::string> single_index_term(sqlite::Connection& db, const std::string& word);

// The terms of `words` found in `min_rows` rows or more whose postings are not complete (each
// counted by the index up to `min_rows`).
std::vector<std::string> frequent_terms_without_postings(sqlite::Connection& db, const std::vector<std::string>& words,
                                                         int64_t min_rows = kTrackedTermRows);

// The terms whose build was left unfinished (the program ended during it), the largest first.
std::vector<std::string> unfinished_postings_terms(sqlite::Connection& db);

// Terms likely found in `min_rows` rows or more, most frequent first, from up to `sample` index rows
// spread over the index (every row when it holds no more), each confirmed by the index; with the
// terms whose build was left unfinished. Complete terms are left out. Reads only.
std::vector<std::string> sample_frequent_terms(sqlite::Connection& db, int64_t min_rows = kTrackedTermRows,
                                               size_t sample = 4096);

// Builds the postings of the words' terms found in `min_rows` rows or more, step after step, each
// step its own transaction (tests and tools; the program builds them in the background).
void track_frequent_terms(sqlite::Connection& db, const std::vector<std::string>& words,
                          int64_t min_rows = kTrackedTermRows);

// Whether postings are kept and for the index's present totals (no write bypassed them).
bool postings_in_step(sqlite::Connection& db);

// Forgets the postings when the index was written without them (its totals moved on alone); true
// when it did. Their blocks are left to the background build (`remove_postings_blocks`).
bool drop_postings_out_of_step(sqlite::Connection& db);

}  // namespace lumadrift::app
