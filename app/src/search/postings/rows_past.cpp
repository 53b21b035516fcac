#include "app/src/search/postings/rows_past.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "app/src/search/postings/match_expression.h"
#include "app/src/search/postings/postings_internal.h"
#include "platform/sqlite/snapshot_read.h"

namespace lumadrift::app::postings {
namespace {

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

}  // namespace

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

}  // namespace lumadrift::app::postings
