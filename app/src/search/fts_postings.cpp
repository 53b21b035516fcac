// Postings of the index's frequent terms and the exact bm25 ranking over them.

#include "app/src/search/fts_postings.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <thread>
#include <unordered_map>

#include "app/src/db/db_log.h"
#include "app/src/search/fts.h"
#include "platform/base/error.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/snapshot_read.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {

namespace {

// The index cuts longer tokens to this many bytes, in documents and in queries alike.
constexpr int kMaxTokenBytes = 32768;

constexpr size_t kBlockRows = kPostingsBlockRows;

// bm25's constants as the index applies them.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

fts5_api* fts5_interface(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK) {
    throw Error::format("full-text interface unavailable: {}", sqlite3_errmsg(db));
  }
  sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  if (api == nullptr) throw Error("full-text interface unavailable");
  return api;
}

int collect_token(void* context, int flags, const char* token, int size, int, int) {
  // Colocated tokens (synonyms) take no place of their own; the index's tokenizer makes none.
  if ((flags & FTS5_TOKEN_COLOCATED) == 0) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(token, std::min(size, kMaxTokenBytes));
  }
  return SQLITE_OK;
}

// ---- block encoding: per posting the row's distance from the previous one, the count, the length,
// each an unsigned LEB128 number ------------------------------------------------------------------

void put_number(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

bool get_number(const uint8_t*& p, const uint8_t* end, uint64_t& v) {
  v = 0;
  for (int shift = 0; p < end && shift < 64; shift += 7) {
    const uint8_t b = *p++;
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

std::vector<uint8_t> encode_block(const Posting* first, const Posting* last) {
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(last - first) * 4);
  int64_t previous = first->row;
  for (const Posting* p = first; p != last; ++p) {
    encode_posting(out, previous, *p);
    previous = p->row;
  }
  return out;
}

// ---- block bounds: the (count, length) pairs of a block that no other row of it beats on both (a
// higher count and a shorter row), the most frequent first. A row's term weight grows with its count
// and shrinks with its length whatever the index's totals, so the best weight of any row in the block
// is one of these pairs' ------------------------------------------------------------------------

// Pairs kept per block at most: beyond, neighbours merge into one pair that beats both (the higher
// count with the shorter length), which only loosens the bound.
constexpr size_t kMaxBoundPairs = 8;

std::vector<uint8_t> encode_bounds(const Posting* first, const Posting* last) {
  std::vector<std::pair<int64_t, int64_t>> rows;
  for (const Posting* p = first; p != last; ++p) rows.emplace_back(p->count, p->length);
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  std::vector<std::pair<int64_t, int64_t>> pairs;
  for (const auto& r : rows) {
    if (pairs.empty() || r.second < pairs.back().second) pairs.push_back(r);
  }
  while (pairs.size() > kMaxBoundPairs) {
    pairs[pairs.size() - 2].second = pairs.back().second;
    pairs.pop_back();
  }
  std::vector<uint8_t> out;
  for (const auto& [count, length] : pairs) {
    put_number(out, static_cast<uint64_t>(count));
    put_number(out, static_cast<uint64_t>(length));
  }
  return out;
}

void write_block(sqlite::Connection& db, const std::string& term, const StoredPostingsBlock& block) {
  db.execute("INSERT OR REPLACE INTO fts_postings (term, first_row, rows, bounds) VALUES (?, ?, ?, ?)", term,
             block.first_row, sqlite::Blob{block.rows}, sqlite::Blob{block.bounds});
}

void write_blocks(sqlite::Connection& db, const std::string& term, const std::vector<Posting>& postings) {
  for (size_t i = 0; i < postings.size(); i += kBlockRows) {
    const size_t n = std::min(kBlockRows, postings.size() - i);
    write_block(db, term, encode_postings_block(std::span(postings).subspan(i, n)));
  }
}

// The block that holds (or would hold) `row`: the last one starting at or before it, else the first.
std::optional<std::pair<int64_t, std::vector<Posting>>> block_for(sqlite::Connection& db, const std::string& term,
                                                                  int64_t row) {
  auto st = db.query(
      "SELECT first_row, rows FROM fts_postings WHERE term = ? AND first_row <= ? ORDER BY first_row DESC "
      "LIMIT 1",
      term, row);
  bool found = st.step();
  if (!found) {
    st = db.query("SELECT first_row, rows FROM fts_postings WHERE term = ? ORDER BY first_row LIMIT 1", term);
    found = st.step();
  }
  if (!found) return std::nullopt;
  const int64_t first = st.get<int64_t>(0);
  std::vector<Posting> postings;
  const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(st.raw(), 1));
  decode_postings(first, bytes, static_cast<size_t>(sqlite3_column_bytes(st.raw(), 1)), postings);
  return std::make_pair(first, std::move(postings));
}

void replace_block(sqlite::Connection& db, const std::string& term, int64_t old_first,
                   const std::vector<Posting>& postings) {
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

// The index's numbers are SQLite varints: big-endian groups of 7 bits, the ninth byte whole.
bool get_sqlite_varint(const uint8_t*& p, const uint8_t* end, uint64_t& v) {
  v = 0;
  for (int i = 0; i < 9; ++i) {
    if (p >= end) return false;
    const uint8_t b = *p++;
    if (i == 8) {
      v = (v << 8) | b;
      return true;
    }
    v = (v << 7) | (b & 0x7f);
    if ((b & 0x80) == 0) return true;
  }
  return true;
}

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

// A term with postings: its rows so far, and the last index row they are complete up to (nullopt
// once complete).
struct TermState {
  int64_t rows = 0;
  std::optional<int64_t> built_to;
};

std::optional<TermState> term_state(sqlite::Connection& db, const std::string& term) {
  auto st = db.query("SELECT rows, built_to FROM fts_posting_terms WHERE term = ?", term);
  if (!st.step()) return std::nullopt;
  return TermState{st.get<int64_t>(0), st.get<std::optional<int64_t>>(1)};
}

// Distinct terms of a document with their counts, and its length.
struct DocumentTerms {
  std::unordered_map<std::string, int64_t> counts;
  int64_t length = 0;
};

DocumentTerms document_terms(const IndexTokenizer& tokenizer, std::string_view text) {
  DocumentTerms out;
  for (auto& token : tokenizer.document_tokens(text)) {
    ++out.length;
    ++out.counts[std::move(token)];
  }
  return out;
}

// Keeps the postings of one row: `sign` +1 adds it, -1 removes it.
void change_row(sqlite::Connection& db, int64_t row, std::string_view indexed_text, int sign) {
  const auto totals = postings_totals(db);
  if (!totals) return;
  const IndexTokenizer tokenizer(db);
  const DocumentTerms doc = document_terms(tokenizer, indexed_text);
  for (const auto& [term, count] : doc.counts) {
    const auto state = term_state(db, term);
    // Rows past a build's mark are the build's: it reads them from the index when it gets there.
    if (!state || (state->built_to && row > *state->built_to)) continue;
    std::optional<std::pair<int64_t, std::vector<Posting>>> block;
    try {
      block = block_for(db, term, row);
    } catch (const DamagedPostings&) {
      // A damaged block never stops a message write: the postings are dropped at the next search.
      mark_postings_out_of_step(db);
      return;
    }
    std::vector<Posting> postings = block ? std::move(block->second) : std::vector<Posting>{};
    const auto at =
        std::lower_bound(postings.begin(), postings.end(), row, [](const Posting& p, int64_t r) { return p.row < r; });
    const bool present = at != postings.end() && at->row == row;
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
  db.execute("UPDATE fts_posting_totals SET rows = rows + ?, tokens = tokens + ? WHERE id = 1",
             static_cast<int64_t>(sign), sign * doc.length);
}

// "lumadrift_instances(messages_fts)": for the current row of a one-phrase query, the phrase's
// occurrences in it.
void instances_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int, sqlite3_value**) {
  int instances = 0;
  if (api->xInstCount(fts, &instances) != SQLITE_OK || instances < 0) {
    sqlite3_result_error(context, "full-text instances unavailable", -1);
    return;
  }
  sqlite3_result_int64(context, instances);
}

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

// Where "lumadrift_rows_past" writes, bound to its call as a pointer: per row past `after`, its
// number, each phrase's occurrences and the tokens the row holds at least.
struct RowsPastSink {
  int64_t after = 0;
  std::vector<int64_t>* values = nullptr;
  bool failed = false;
};
constexpr const char* kRowsPastSink = "lumadrift_rows_past_sink";

// A phrase's instances in the index's current row, as its bm25 counts them (the phrase's positions),
// and the tokens the row holds at least (one past the last of them). `xPhraseFirst` reads the first
// position and leaves the iterator spanning the rest of the row's position list; the rest are read
// here as `xPhraseNext` reads them (a varint per position, its offset from the previous one plus 2; a
// 1 and the column's number start another column's offsets from 0), without a call per position,
// which cost 45 instructions each, a quarter of the read's own work past a mark. Inlined into the
// functions below: it runs for every phrase of every row they are handed.
struct PhraseInstances {
  int64_t count = 0;
  int64_t reach = 0;
};
[[gnu::always_inline]] inline bool phrase_instances(const Fts5ExtensionApi* api, Fts5Context* fts, int phrase,
                                                    PhraseInstances& out) {
  Fts5PhraseIter at{};
  int column = 0;
  int first = 0;
  if (api->xPhraseFirst(fts, phrase, &at, &column, &first) != SQLITE_OK) return false;
  out = {};
  if (column < 0) return true;
  int64_t offset = first;
  int64_t reach = offset + 1;
  int64_t count = 1;
  const uint8_t* p = at.a;
  const uint8_t* const end = at.b;
  uint64_t value = 0;
  while (p != nullptr && p < end) {
    if (*p < 0x80) {
      value = *p++;  // most positions are a byte
    } else if (!get_sqlite_varint(p, end, value)) {
      break;
    }
    if (value == 1) {
      uint64_t next_column = 0;
      if (!get_sqlite_varint(p, end, next_column) || !get_sqlite_varint(p, end, value)) break;
      offset = 0;
    }
    offset += static_cast<int64_t>(value) - 2;
    ++count;
    reach = std::max(reach, offset + 1);
  }
  out = {count, reach};
  return true;
}

// "lumadrift_rows_past(messages_fts, sink)", called in the WHERE clause of a query for the rows past
// a mark: appends the current row to the sink and is false, so no row reaches the statement's
// result. A row's counts are its phrases' positions, as the index's bm25 counts them (its instances
// are those positions), and the row holds at least the tokens up to the end of its last one. Walking
// each phrase's positions costs less than the instances' merged list, and a row handed back per step
// cost as much again as the index's read of it.
void rows_past_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
                        sqlite3_value** argv) {
  auto* sink = argc == 1 ? static_cast<RowsPastSink*>(sqlite3_value_pointer(argv[0], kRowsPastSink)) : nullptr;
  if (sink == nullptr || sink->values == nullptr) {
    sqlite3_result_error(context, "full-text rows past a mark: no sink", -1);
    return;
  }
  sqlite3_result_int(context, 0);
  const int64_t row = api->xRowid(fts);
  if (row <= sink->after) return;
  const int phrases = api->xPhraseCount(fts);
  auto& out = *sink->values;
  out.push_back(row);
  int64_t reach = 0;
  for (int i = 0; i < phrases; ++i) {
    PhraseInstances instances;
    if (!phrase_instances(api, fts, i, instances)) {
      sink->failed = true;
      return;
    }
    out.push_back(instances.count);
    reach = std::max(reach, instances.reach);
  }
  out.push_back(reach);
}

// "lumadrift_walk_past(messages_fts, sink)", for a one-phrase query: called on one row, it walks
// every row of the phrase through the index's own phrase query and appends to the sink those past
// its mark, as "lumadrift_rows_past" would. The walk reads the rows before the mark too, but a row
// passed costs a third of one handed to a function in the statement's loop: when the rows past the
// mark are most of the list, it is the cheaper read.
int walk_past_row(const Fts5ExtensionApi* api, Fts5Context* fts, void* user) {
  auto* sink = static_cast<RowsPastSink*>(user);
  const int64_t row = api->xRowid(fts);
  if (row <= sink->after) return SQLITE_OK;
  PhraseInstances instances;
  if (!phrase_instances(api, fts, 0, instances)) return SQLITE_ERROR;
  auto& out = *sink->values;
  out.insert(out.end(), {row, instances.count, instances.reach});
  return SQLITE_OK;
}

void walk_past_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
                        sqlite3_value** argv) {
  auto* sink = argc == 1 ? static_cast<RowsPastSink*>(sqlite3_value_pointer(argv[0], kRowsPastSink)) : nullptr;
  if (sink == nullptr || sink->values == nullptr || api->xPhraseCount(fts) != 1) {
    sqlite3_result_error(context, "full-text walk past a mark: no sink or not one phrase", -1);
    return;
  }
  if (api->xQueryPhrase(fts, 0, sink, walk_past_row) != SQLITE_OK) sink->failed = true;
  sqlite3_result_int(context, 0);
}

// Registered once per connection: the index keeps every registration, so a function is only added
// when a statement naming it does not prepare.
void ensure_index_function(sqlite::Connection& db, const char* name, fts5_extension_function function) {
  sqlite3_stmt* probe = nullptr;
  const std::string sql =
      fmt::format("SELECT {}(messages_fts) FROM messages_fts WHERE messages_fts MATCH 'x' LIMIT 0", name);
  const int rc = sqlite3_prepare_v2(db.raw(), sql.c_str(), -1, &probe, nullptr);
  sqlite3_finalize(probe);
  if (rc == SQLITE_OK) return;
  fts5_api* api = fts5_interface(db.raw());
  if (api->xCreateFunction(api, name, nullptr, function, nullptr) != SQLITE_OK) {
    throw Error::format("cannot register the full-text function {}", name);
  }
}

std::string quoted(const std::string& word) { return fts_match_expression({word}); }

// Rows matching one quoted word, counted up to `cap`.
int64_t count_matches(sqlite::Connection& db, const std::string& match, int64_t cap) {
  return db
      .query_value<int64_t>("SELECT count(*) FROM (SELECT 1 FROM messages_fts WHERE messages_fts MATCH ? LIMIT ?)",
                            match, cap)
      .value_or(0);
}

// Rows matching one quoted word past index row `after`: the part of a term its postings do not
// hold yet.
int64_t count_matches_after(sqlite::Connection& db, const std::string& match, int64_t after) {
  return db
      .query_value<int64_t>("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH ? AND rowid > ?", match, after)
      .value_or(0);
}

// Appends postings past every stored one: the term's last block is filled up first, so a build in
// batches leaves full blocks.
void append_postings(sqlite::Connection& db, const std::string& term, std::vector<Posting> postings) {
  if (postings.empty()) return;
  std::optional<int64_t> partial;
  std::vector<Posting> last;
  {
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

// One pair of a block's bounds: a row's count of the term and its length in tokens.
struct BoundPair {
  int64_t count = 0;
  int64_t length = 0;
};

// The bounds of one stored block, as `encode_bounds` wrote them, appended to `out`.
void decode_bounds(const uint8_t* p, size_t size, std::vector<BoundPair>& out) {
  const uint8_t* end = p + size;
  while (p < end) {
    uint64_t count = 0;
    uint64_t length = 0;
    if (!get_number(p, end, count) || !get_number(p, end, length)) throw DamagedPostings();
    out.push_back({static_cast<int64_t>(count), static_cast<int64_t>(length)});
  }
}

// The most occurrences a row of `length` tokens can have in a block with these bounds: every row of
// the block has a pair at least as frequent and at least as short, so it is the highest count among
// the pairs no longer than the row. 0 when every pair is longer: no row of that length is in the
// block. Unknown bounds (none stored) allow any count.
int64_t most_count_at(std::span<const BoundPair> bounds, int64_t length) {
  if (bounds.empty()) return std::numeric_limits<int64_t>::max();
  int64_t most = 0;
  for (const BoundPair& pair : bounds) {
    if (pair.length <= length) most = std::max(most, pair.count);
  }
  return most;
}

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

std::shared_ptr<const BlockHeads> read_block_heads(sqlite::Connection& db, const std::string& term) {
  auto heads = std::make_shared<BlockHeads>();
  auto st = db.query("SELECT first_row, bounds FROM fts_postings WHERE term = ? ORDER BY first_row", term);
  heads->bounds_end.push_back(0);
  while (st.step()) {
    heads->first_rows.push_back(st.get<int64_t>(0));
    if (!st.is_null(1)) {
      const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(st.raw(), 1));
      decode_bounds(bytes, static_cast<size_t>(sqlite3_column_bytes(st.raw(), 1)), heads->bounds);
    }
    heads->bounds_end.push_back(heads->bounds.size());
  }
  heads->first_rows.shrink_to_fit();
  heads->bounds_end.shrink_to_fit();
  heads->bounds.shrink_to_fit();
  return heads;
}

// The block heads of the terms searched last, kept while nothing has written the store since: reading
// them scans every block of a term (most of its pages), about a quarter of a frequent search. An
// entry belongs to one connection, which tells whether the file changed since it read it: another
// connection's commit moves its "data_version", its own writes its count of changed rows; the term's
// row count and mark and the kept totals are compared besides. Cheap to fill again, so it is small.
class BlockHeadsCache {
 public:
  struct Key {
    sqlite3* db = nullptr;
    std::chrono::steady_clock::time_point opened_at;
    int64_t data_version = 0;
    int64_t changes = 0;
    std::string term;
    int64_t rows = 0;
    std::optional<int64_t> built_to;
    IndexTotals totals;
    bool operator==(const Key&) const = default;
  };

  std::shared_ptr<const BlockHeads> find(const Key& key) {
    const std::lock_guard lock(mutex_);
    for (auto at = entries_.begin(); at != entries_.end(); ++at) {
      if (at->first == key) {
        std::rotate(entries_.begin(), at, at + 1);
        return entries_.front().second;
      }
    }
    return nullptr;
  }

  void keep(Key key, std::shared_ptr<const BlockHeads> heads) {
    if (heads->bytes() > kBudget) return;
    const std::lock_guard lock(mutex_);
    // An older state of the same term on the same connection is never asked for again.
    std::erase_if(entries_, [&](const auto& e) {
      return e.first.db == key.db && e.first.opened_at == key.opened_at && e.first.term == key.term;
    });
    entries_.emplace(entries_.begin(), std::move(key), std::move(heads));
    size_t bytes = 0;
    size_t kept = 0;
    while (kept < entries_.size() && bytes + entries_[kept].second->bytes() <= kBudget) {
      bytes += entries_[kept++].second->bytes();
    }
    entries_.resize(kept);
  }

 private:
  // About four frequent terms' heads at 2.5 million messages.
  static constexpr size_t kBudget = size_t{8} << 20;
  std::mutex mutex_;
  std::vector<std::pair<Key, std::shared_ptr<const BlockHeads>>> entries_;  // the last found first
};

BlockHeadsCache& block_heads_cache() {
  static BlockHeadsCache cache;
  return cache;
}

// A term's block heads as the connection's present read sees them: kept ones while the store is as
// they were read, else read now (and kept).
std::shared_ptr<const BlockHeads> block_heads(sqlite::Connection& db, const std::string& term, const TermState& state,
                                              const IndexTotals& totals) {
  BlockHeadsCache::Key key{db.raw(),
                           db.opened_at(),
                           db.query_value<int64_t>("PRAGMA data_version").value_or(0),
                           static_cast<int64_t>(sqlite3_total_changes64(db.raw())),
                           term,
                           state.rows,
                           state.built_to,
                           totals};
  if (auto heads = block_heads_cache().find(key)) return heads;
  auto heads = read_block_heads(db, term);
  block_heads_cache().keep(std::move(key), heads);
  return heads;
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

}  // namespace

void encode_posting(std::vector<uint8_t>& out, int64_t previous_row, const Posting& posting) {
  put_number(out, static_cast<uint64_t>(posting.row - previous_row));
  put_number(out, static_cast<uint64_t>(posting.count));
  put_number(out, static_cast<uint64_t>(posting.length));
}

void decode_postings(int64_t first_row, const uint8_t* p, size_t size, std::vector<Posting>& out) {
  const uint8_t* end = p + size;
  // A posting takes three bytes at least, so the block fits in that many; written in place and cut
  // to what was read. A search decodes half a million postings, most of whose numbers are one byte:
  // those are read without the general loop.
  const size_t at = out.size();
  out.resize(at + size / 3);
  Posting* to = out.data() + at;
  const auto number = [&](uint64_t& v) {
    if (p < end && *p < 0x80) {
      v = *p++;
      return true;
    }
    return get_number(p, end, v);
  };
  int64_t row = first_row;
  while (p < end) {
    // Postings of three one-byte numbers, most of them, taken without a test per number.
    while (end - p >= 3 && ((p[0] | p[1] | p[2]) & 0x80) == 0) {
      row += p[0];
      *to++ = {row, p[1], p[2]};
      p += 3;
    }
    if (p == end) break;
    uint64_t delta = 0;
    uint64_t count = 0;
    uint64_t length = 0;
    if (!number(delta) || !number(count) || !number(length)) {
      out.resize(at);
      throw DamagedPostings();
    }
    row += static_cast<int64_t>(delta);
    *to++ = {row, static_cast<int64_t>(count), static_cast<int64_t>(length)};
  }
  out.resize(static_cast<size_t>(to - out.data()));
}

// ---- the index's tokenizer ---------------------------------------------------------------------

struct IndexTokenizer::Impl {
  fts5_tokenizer calls{};
  Fts5Tokenizer* tokenizer = nullptr;
};

IndexTokenizer::IndexTokenizer(sqlite::Connection& db) : impl_(new Impl) {
  fts5_api* api = fts5_interface(db.raw());
  void* context = nullptr;
  if (api->xFindTokenizer(api, "unicode61", &context, &impl_->calls) != SQLITE_OK ||
      impl_->calls.xCreate(context, nullptr, 0, &impl_->tokenizer) != SQLITE_OK) {
    delete impl_;
    throw Error("the full-text index's tokenizer is unavailable");
  }
}

IndexTokenizer::~IndexTokenizer() {
  if (impl_->tokenizer != nullptr) impl_->calls.xDelete(impl_->tokenizer);
  delete impl_;
}

std::vector<std::string> IndexTokenizer::tokens(std::string_view text, int flags) const {
  std::vector<std::string> out;
  if (text.empty()) return out;
  const int rc =
      impl_->calls.xTokenize(impl_->tokenizer, &out, flags, text.data(), static_cast<int>(text.size()), collect_token);
  if (rc != SQLITE_OK) throw Error::format("full-text tokenizer failed ({})", rc);
  return out;
}

std::vector<std::string> IndexTokenizer::document_tokens(std::string_view text) const {
  return tokens(text, FTS5_TOKENIZE_DOCUMENT);
}

std::vector<std::string> IndexTokenizer::query_tokens(std::string_view text) const {
  return tokens(text, FTS5_TOKENIZE_QUERY);
}

// ---- maintenance -------------------------------------------------------------------------------

void mark_postings_out_of_step(sqlite::Connection& db) {
  db.execute("UPDATE fts_posting_totals SET rows = -1 WHERE id = 1");
}

void postings_add_row(sqlite::Connection& db, int64_t row, std::string_view indexed_text) {
  change_row(db, row, indexed_text, +1);
}

void postings_remove_row(sqlite::Connection& db, int64_t row, std::string_view indexed_text) {
  change_row(db, row, indexed_text, -1);
}

std::optional<IndexTotals> index_totals(sqlite::Connection& db) { return read_index_totals(db); }

StoredPostingsBlock encode_postings_block(std::span<const Posting> postings) {
  if (postings.empty() || postings.size() > kBlockRows) throw Error("a postings block holds 1 to 128 postings");
  const Posting* first = postings.data();
  const Posting* last = first + postings.size();
  return StoredPostingsBlock{first->row, encode_block(first, last), encode_bounds(first, last)};
}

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

void forget_postings(sqlite::Connection& db) {
  db.execute("DELETE FROM fts_posting_terms");
  db.execute("DELETE FROM fts_posting_totals");
}

int64_t remove_postings_blocks(sqlite::Connection& db, size_t limit) {
  limit = std::max<size_t>(limit, 1);
  // The blocks' terms are walked by a seek each, not block by block: a store with nothing to remove
  // (every start's build asks) reads a few hundred keys, not tens of megabytes.
  auto first = db.prepare("SELECT term FROM fts_postings ORDER BY term LIMIT 1");
  auto next = db.prepare("SELECT term FROM fts_postings WHERE term > ? ORDER BY term LIMIT 1");
  auto tracked = db.prepare("SELECT 1 FROM fts_posting_terms WHERE term = ?");
  auto remove = db.prepare(
      "DELETE FROM fts_postings WHERE (term, first_row) IN "
      "(SELECT term, first_row FROM fts_postings WHERE term = ? ORDER BY first_row LIMIT ?)");
  int64_t removed = 0;
  std::optional<std::string> term;
  if (first.step()) term = first.get<std::string>(0);
  while (term && removed < static_cast<int64_t>(limit)) {
    tracked.reset();
    tracked.bind_all(*term);
    if (!tracked.step()) {
      remove.reset();
      remove.bind_all(*term, static_cast<int64_t>(limit) - removed);
      remove.execute();
      removed += db.changes();
    }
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
    if (removed < static_cast<int64_t>(batch)) return;
  }
}

bool postings_in_step(sqlite::Connection& db) {
  const auto kept = postings_totals(db);
  return kept && *kept == index_totals(db);
}

bool drop_postings_out_of_step(sqlite::Connection& db) {
  const auto out_of_step = [&] {
    const auto kept = postings_totals(db);
    return kept && !(*kept == index_totals(db));
  };
  if (!out_of_step()) return false;
  sqlite::Transaction tx(db, sqlite::Transaction::Mode::Immediate);
  if (!out_of_step()) return false;
  // The search that found them goes on at once; the build that this starts removes the blocks.
  forget_postings(db);
  tx.commit();
  db_log::warn("Full-text postings were out of step with the index; they are built again");
  return true;
}

std::optional<std::string> single_index_term(sqlite::Connection& db, const std::string& word) {
  const IndexTokenizer tokenizer(db);
  auto tokens = tokenizer.query_tokens(word);
  if (tokens.size() != 1) return std::nullopt;
  return std::move(tokens.front());
}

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

// ---- ranking -----------------------------------------------------------------------------------

namespace {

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
