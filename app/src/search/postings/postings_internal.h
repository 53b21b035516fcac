#pragma once
// What the files of the postings folder share among themselves: the block codec's numbers and
// bounds, the stored blocks and term states, the index's own extension functions and tokenizer, and
// the block heads a search walks. Nothing outside app/src/search/postings includes it; their public
// face is postings.h.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/src/search/postings/postings.h"
#include "platform/base/error.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::app::postings {

inline constexpr size_t kBlockRows = kPostingsBlockRows;

// The full-text module's extension interface of a connection; throws when it is missing.
fts5_api* fts5_interface(sqlite3* db);

// -- block codec (block_codec.cpp)

// The index's numbers are SQLite varints: big-endian groups of 7 bits, the ninth byte whole.
bool get_sqlite_varint(const uint8_t*& p, const uint8_t* end, uint64_t& v);

// One pair of a block's bounds: a row's count of the term and its length in tokens.
struct BoundPair {
  int64_t count = 0;
  int64_t length = 0;
};

// The bounds of one stored block, as `encode_bounds` wrote them, appended to `out`.
void decode_bounds(const uint8_t* p, size_t size, std::vector<BoundPair>& out);

// The most occurrences a row of `length` tokens can have in a block with these bounds: every row of
// the block has a pair at least as frequent and at least as short, so it is the highest count among
// the pairs no longer than the row. 0 when every pair is longer: no row of that length is in the
// block. Unknown bounds (none stored) allow any count.
int64_t most_count_at(std::span<const BoundPair> bounds, int64_t length);

// -- stored blocks and terms (block_store.cpp)

// Stores `postings` (ascending) as blocks of at most `kBlockRows`.
void write_blocks(sqlite::Connection& db, const std::string& term, const std::vector<Posting>& postings);

// Appends postings past every stored one: the term's last block is filled up first, so a build in
// batches leaves full blocks.
void append_postings(sqlite::Connection& db, const std::string& term, std::vector<Posting> postings);

// The index's own totals, from its averages record; nullopt before its first row.
std::optional<IndexTotals> read_index_totals(sqlite::Connection& db);

// The totals the postings were kept for; nullopt while none are kept.
std::optional<IndexTotals> postings_totals(sqlite::Connection& db);

// A term with postings: its rows so far, and the last index row they are complete up to (nullopt
// once complete).
struct TermState {
  int64_t rows = 0;
  std::optional<int64_t> built_to;
};

std::optional<TermState> term_state(sqlite::Connection& db, const std::string& term);

// -- the index's tokenizer (index_tokenizer.cpp)

// Distinct terms of a document with their counts, and its length.
struct DocumentTerms {
  std::unordered_map<std::string, int64_t> counts;
  int64_t length = 0;
};

DocumentTerms document_terms(const IndexTokenizer& tokenizer, std::string_view text);

// -- the index's extension functions (index_functions.cpp)

// "lumadrift_instances(messages_fts)": for the current row of a one-phrase query, the phrase's
// occurrences in it.
void instances_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int, sqlite3_value**);

// Where "lumadrift_rows_past" writes, bound to its call as a pointer: per row past `after`, its
// number, each phrase's occurrences and the tokens the row holds at least.
struct RowsPastSink {
  int64_t after = 0;
  std::vector<int64_t>* values = nullptr;
  bool failed = false;
};
inline constexpr const char* kRowsPastSink = "lumadrift_rows_past_sink";

// "lumadrift_rows_past(messages_fts, sink)", called in the WHERE clause of a query for the rows past
// a mark: appends the current row to the sink and is false, so no row reaches the statement's
// result. A row's counts are its phrases' positions, as the index's bm25 counts them (its instances
// are those positions), and the row holds at least the tokens up to the end of its last one. Walking
// each phrase's positions costs less than the instances' merged list, and a row handed back per step
// cost as much again as the index's read of it.
void rows_past_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
                        sqlite3_value** argv);

// "lumadrift_walk_past(messages_fts, sink)", for a one-phrase query: called on one row, it walks
// every row of the phrase through the index's own phrase query and appends to the sink those past
// its mark, as "lumadrift_rows_past" would. The walk reads the rows before the mark too, but a row
// passed costs a third of one handed to a function in the statement's loop: when the rows past the
// mark are most of the list, it is the cheaper read.
void walk_past_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
                        sqlite3_value** argv);

// Registered once per connection: the index keeps every registration, so a function is only added
// when a statement naming it does not prepare.
void ensure_index_function(sqlite::Connection& db, const char* name, fts5_extension_function function);

// Rows' lengths in tokens from the index's own size records ("messages_fts_docsize": a number per
// column, summed as bm25 sums them), asked for in row order. Nearby rows are reached by walking the
// records, far ones by a seek: a frequent term's rows are most rows, and a lookup per row (the
// index's own way, through its function interface) costs more than the rest of the build together.
class RowLengths {
 public:
  explicit RowLengths(sqlite::Connection& db)
      : records_(db.prepare("SELECT id, sz FROM messages_fts_docsize WHERE id >= ? ORDER BY id")) {}
  int64_t of(int64_t row) {
    if (!at_ || row < *at_ || row - *at_ > kWalk) {
      records_.reset();
      records_.bind(1, row);
      next();
    }
    while (at_ && *at_ < row) next();
    if (at_ != row) throw Error("a full-text row has no size record");
    return length_;
  }

 private:
  // Rows walked past at most before a seek is cheaper.
  static constexpr int64_t kWalk = 16;
  void next() {
    if (!records_.step()) {
      at_.reset();
      return;
    }
    at_ = records_.get<int64_t>(0);
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(records_.raw(), 1));
    const uint8_t* end = p + sqlite3_column_bytes(records_.raw(), 1);
    length_ = 0;
    uint64_t column = 0;
    while (p != nullptr && p < end && get_sqlite_varint(p, end, column)) length_ += static_cast<int64_t>(column);
  }
  sqlite::Statement records_;
  std::optional<int64_t> at_;
  int64_t length_ = 0;
};

// -- matches counted by the index (term_build.cpp)

// One word as a quoted match expression.
std::string quoted(const std::string& word);

// Rows matching one quoted word, counted up to `cap`.
int64_t count_matches(sqlite::Connection& db, const std::string& match, int64_t cap);

// Rows matching one quoted word past index row `after`: the part of a term its postings do not
// hold yet.
int64_t count_matches_after(sqlite::Connection& db, const std::string& match, int64_t after);

// -- block heads (block_heads.cpp)

// A term's blocks without their postings: per block its first row, and where its bounds end in
// `bounds` (one entry more, from 0).
struct BlockHeads {
  std::vector<int64_t> first_rows;
  std::vector<size_t> bounds_end;
  std::vector<BoundPair> bounds;
  size_t bytes() const {
    return first_rows.capacity() * sizeof(int64_t) + bounds_end.capacity() * sizeof(size_t) +
           bounds.capacity() * sizeof(BoundPair);
  }
};

// A term's block heads as the connection's present read sees them: kept ones while the store is as
// they were read, else read now (and kept).
std::shared_ptr<const BlockHeads> block_heads(sqlite::Connection& db, const std::string& term, const TermState& state,
                                              const IndexTotals& totals);

}  // namespace lumadrift::app::postings
