// Conversation rows: create, read, list, rename, delete and the sweep of translation scratch rows.

#include "app/src/db/conversations.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "app/src/db/compactions.h"
#include "app/src/db/database.h"
#include "app/src/db/message_index.h"
#include "app/src/db/soft_delete.h"
#include "app/src/models/record.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/snapshot_read.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {

namespace {

// The preview is the active message when it is live and of this conversation, else the newest live
// message, else NULL. The stored preview (schema/conversation_previews.h) is that active message's
// content where there is one: read in the pass over the previews' small table rather than from a
// page of the messages for every conversation. Without one, it is computed from the messages.
#define LD_CONVERSATION_COLUMNS                                                                               \
  "SELECT c.id, c.title, c.created_at, c.updated_at, c.active_message_id, COALESCE(p.content, (SELECT "       \
  "a.content FROM messages a WHERE a.id = c.active_message_id AND a.conversation_id = c.id AND a.deleted_at " \
  "IS NULL), (SELECT m.content FROM messages m WHERE m.conversation_id = c.id AND m.deleted_at IS NULL "      \
  "ORDER BY m.created_at DESC, m.id DESC LIMIT 1)) as last_message"
#define LD_CONVERSATION_FROM " FROM conversations c LEFT JOIN conversation_previews p ON p.conversation_id = c.id "
#define LD_CONVERSATION_SELECT LD_CONVERSATION_COLUMNS LD_CONVERSATION_FROM

constexpr std::string_view kGetConversation = LD_CONVERSATION_SELECT "WHERE c.id = ? AND c.deleted_at IS NULL";
// Unordered: sorting in SQL would carry every preview through the sorter, which costs more than the
// lookups that fetch them; the rows are ordered afterwards.
constexpr std::string_view kListConversations = LD_CONVERSATION_SELECT "WHERE c.deleted_at IS NULL AND c.title <> ?";
// The same within a span of rowids, for a share of the listing read on a connection of its own, with
// each row's rowid last, which names its place in the listing.
constexpr std::string_view kListConversationsSpan = LD_CONVERSATION_COLUMNS
    ", c.rowid" LD_CONVERSATION_FROM "WHERE c.deleted_at IS NULL AND c.title <> ? AND c.rowid BETWEEN ? AND ?";

#undef LD_CONVERSATION_SELECT
#undef LD_CONVERSATION_FROM
#undef LD_CONVERSATION_COLUMNS

models::Conversation read_conversation_row(const sqlite::Statement& row) {
  models::Conversation c;
  c.id = row.get<std::string>("id");
  c.title = row.get<std::string>("title");
  c.created_at = row.get<std::string>("created_at");
  c.updated_at = row.get<std::string>("updated_at");
  c.active_message_id = row.get<std::optional<std::string>>("active_message_id");
  c.last_message = row.get<std::optional<std::string>>("last_message");
  return c;
}

// A column's text as the JSON writer of the records writes it: invalid UTF-8 goes through the same
// replacing writer the answers use, so a damaged row reads the same as it always has.
void append_json_text(std::string& out, std::string_view text) {
  if (!models::write_utf8_json_string(out, text))
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The size of the last listing's rows: the next one is about as large.
std::atomic<size_t> last_listing_bytes{0};

std::string_view column_text(const sqlite::Statement& row, int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row.raw(), index));
  return text ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(row.raw(), index)))
              : std::string_view();
}

}  // namespace

std::optional<models::Conversation> get_live_conversation(sqlite::Connection& db, std::string_view id) {
  auto st = db.query(kGetConversation, id);
  if (!st.step()) return std::nullopt;
  return read_conversation_row(st);
}

void insert_conversation(sqlite::Connection& db, std::string_view id, std::string_view title, std::string_view now) {
  db.execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)", id, title, now, now);
}

std::optional<models::Conversation> db::get_conversation(const Database& db, std::string_view id) {
  auto conn = db.main().acquire();
  return get_live_conversation(*conn, id);
}

std::vector<models::Conversation> db::list_conversations(const Database& db) {
  auto conn = db.main().acquire();
  auto st = conn->query(kListConversations, kTranslationScratchTitle);
  std::vector<models::Conversation> out;
  while (st.step()) out.push_back(read_conversation_row(st));
  // Most recently updated first; equal times keep the table's order, as SQLite's sorter would.
  std::stable_sort(out.begin(), out.end(), [](const models::Conversation& a, const models::Conversation& b) {
    return a.updated_at > b.updated_at;
  });
  return out;
}

namespace {

// Rows of a share. A listing of fewer than two shares is read in one go: sharing it out would cost
// more than it saves.
constexpr size_t kRowsPerShare = 1'000;
// Connections borrowed beside the caller's: the pool keeps one more for everyone else.
constexpr size_t kMostListingHelpers = 3;
// More spans than readers even out their speeds; spans of about a share's rows are read a few
// milliseconds each, so the newest are written soon after the order is known.
constexpr size_t kMostListingSpans = 64;
// The listing is sent in about this many pieces: many more would only add messages.
constexpr size_t kMostListingPieces = 16;
// Rows of the first piece sent ahead; each next piece has twice as many, up to a share of the whole.
constexpr size_t kFirstPieceRows = 500;

// Column order of the SELECT: id, title, created_at, updated_at, active_message_id, last_message.
enum ListingColumn { kId, kTitle, kCreated, kUpdated, kActive, kLast };

// Appends the current row's object to `objects`, members in name order, as the value tree of the
// records dumps them.
void write_listing_row(const sqlite::Statement& st, std::string& objects) {
  objects += '{';
  bool first = true;
  auto member = [&](std::string_view key, std::string_view text) {
    if (!first) objects += ',';
    first = false;
    objects += '"';
    objects += key;
    objects += "\":";
    append_json_text(objects, text);
  };
  auto required = [&](int index) {
    if (st.is_null(index)) (void)st.get<std::string>(index);  // the read's own error, as for a record
    return column_text(st, index);
  };
  if (!st.is_null(kActive)) member("active_message_id", column_text(st, kActive));
  member("created_at", required(kCreated));
  member("id", required(kId));
  if (!st.is_null(kLast)) member("last_message", column_text(st, kLast));
  member("title", required(kTitle));
  member("updated_at", required(kUpdated));
  objects += '}';
}

// The listed conversations of a span of rowids with their update times, newest rowid first: a part
// of the listing's order, read from the conversations alone.
struct OrderPart {
  struct Key {
    size_t begin, size;
    int64_t rowid;
  };
  std::string times;
  std::vector<Key> keys;
};

OrderPart read_order_part(sqlite::Connection& c, int64_t first, int64_t last) {
  OrderPart part;
  auto st = c.query(
      "SELECT rowid, updated_at FROM conversations WHERE deleted_at IS NULL AND title <> ? AND rowid BETWEEN ? AND ? "
      "ORDER BY rowid DESC",
      kTranslationScratchTitle, first, last);
  while (st.step()) {
    if (st.is_null(1)) (void)st.get<std::string>(1);  // the read's own error, as for a record
    const std::string_view updated = column_text(st, 1);
    part.keys.push_back({part.times.size(), updated.size(), st.get<int64_t>(0)});
    part.times += updated;
  }
  return part;
}

// The listed conversations' rowids in the listing's order: most recently updated first, equal
// times in the table's order. Read from the conversations alone, so each share of the rows can be
// written in its final place, and the first shares sent before the last are read. `parts` cover
// the table from its highest rowids down.
std::vector<int64_t> listing_order(const std::vector<OrderPart>& parts) {
  using Key = OrderPart::Key;
  std::string times;
  std::vector<Key> keys;
  size_t count = 0, bytes = 0;
  for (const OrderPart& part : parts) count += part.keys.size(), bytes += part.times.size();
  keys.reserve(count);
  times.reserve(bytes);
  for (const OrderPart& part : parts) {
    for (const Key& k : part.keys) keys.push_back({times.size() + k.begin, k.size, k.rowid});
    times += part.times;
  }
  const std::string_view all = times;
  const auto before = [all](const Key& a, const Key& b) {
    const std::string_view at = all.substr(a.begin, a.size), bt = all.substr(b.begin, b.size);
    return at != bt ? at > bt : a.rowid < b.rowid;
  };
  // Conversations are mostly updated in the order they were made, so the rows come nearly in the
  // listing's order, often in it exactly, and then need no sorting.
  if (!std::is_sorted(keys.begin(), keys.end(), before)) std::sort(keys.begin(), keys.end(), before);
  std::vector<int64_t> order;
  order.reserve(keys.size());
  for (const Key& k : keys) order.push_back(k.rowid);
  return order;
}

std::vector<int64_t> listing_order(sqlite::Connection& c) {
  std::vector<OrderPart> whole;
  whole.push_back(read_order_part(c, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
  return listing_order(whole);
}

// Where each listed rowid stands in the listing's order: a table indexed by rowid where the rowids
// are dense, as a table's own are (filled in a fraction of a hash map's time, on the way to the
// first piece), else a hash map.
class ListingPositions {
 public:
  static constexpr size_t kNone = SIZE_MAX;
  ListingPositions() = default;
  explicit ListingPositions(const std::vector<int64_t>& order) {
    if (order.empty()) return;
    const auto [least, most] = std::minmax_element(order.begin(), order.end());
    low_ = *least;
    const uint64_t width = static_cast<uint64_t>(*most) - static_cast<uint64_t>(*least);
    if (width / 4 < order.size()) {
      dense_.assign(static_cast<size_t>(width) + 1, kNone);
      for (size_t i = 0; i < order.size(); ++i) dense_[offset(order[i])] = i;
    } else {
      sparse_.reserve(order.size());
      for (size_t i = 0; i < order.size(); ++i) sparse_.emplace(order[i], i);
    }
  }
  // The rowid's place in the order, or kNone.
  size_t find(int64_t rowid) const {
    if (!dense_.empty()) {
      const size_t at = offset(rowid);
      return rowid >= low_ && at < dense_.size() ? dense_[at] : kNone;
    }
    const auto it = sparse_.find(rowid);
    return it == sparse_.end() ? kNone : it->second;
  }

 private:
  size_t offset(int64_t rowid) const {
    return static_cast<size_t>(static_cast<uint64_t>(rowid) - static_cast<uint64_t>(low_));
  }
  int64_t low_ = 0;
  std::vector<size_t> dense_;
  std::unordered_map<int64_t, size_t> sparse_;
};

// The rowid spans of the listing's shares: one for a small table, else about kRowsPerShare rowids each.
struct ListingSpans {
  int64_t low = 0, high = 0;
  uint64_t step = 0;
  size_t count = 1;
  int64_t first(size_t i) const { return low + static_cast<int64_t>(step * i); }
  int64_t last(size_t i) const { return i + 1 == count ? high : low + static_cast<int64_t>(step * (i + 1) - 1); }
};

ListingSpans listing_spans(sqlite::Connection& c) {
  ListingSpans spans;
  const int64_t low = c.query_value<int64_t>("SELECT coalesce(min(rowid), 0) FROM conversations").value_or(0);
  const int64_t high = c.query_value<int64_t>("SELECT coalesce(max(rowid), -1) FROM conversations").value_or(-1);
  spans.low = low;
  spans.high = high;
  if (low < 0 || high < low) {  // rowids this program never gives: one span over everything
    spans.low = std::numeric_limits<int64_t>::min();
    spans.high = std::numeric_limits<int64_t>::max();
    return spans;
  }
  const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low) + 1;
  if (span < 2 * kRowsPerShare) return spans;
  spans.count = static_cast<size_t>(std::min<uint64_t>(span / kRowsPerShare, kMostListingSpans));
  spans.step = (span + spans.count - 1) / spans.count;
  return spans;
}

// Where one row's object lies: in which share's text, and its bytes there (its comma after them).
struct PlacedRow {
  size_t share = SIZE_MAX, begin = 0, end = 0;
};

// Writes the rows of span `span` into `objects`, each followed by a comma, and returns each one's
// rowid with where it lies.
std::vector<std::pair<int64_t, PlacedRow>> write_listing_span(sqlite::Connection& c, const ListingSpans& spans,
                                                              size_t span, std::string& objects) {
  std::vector<std::pair<int64_t, PlacedRow>> rows;
  auto st = c.query(kListConversationsSpan, kTranslationScratchTitle, spans.first(span), spans.last(span));
  while (st.step()) {
    const int64_t rowid = st.get<int64_t>(kLast + 1);
    const size_t begin = objects.size();
    write_listing_row(st, objects);
    rows.push_back({rowid, {span, begin, objects.size()}});
    objects += ',';
  }
  return rows;
}

// One listing's read, shared by its readers: the order's parts and the spans are read on several
// connections, each row is placed in the order once both are known, and the pieces whose rows are
// all written go out as they complete. Everything below `placing` is guarded by it.
class ListingRead {
 public:
  ListingRead(const ListingSpans& spans, size_t order_parts, const db::ListingPartSink& send_part)
      : spans_(spans),
        order_parts_(order_parts),
        send_part_(send_part),
        shares_(spans.count),
        parts_(order_parts),
        done_(spans.count, false) {}

  // Reads part `k` of the work: the first `order_parts` parts read the order, the others a span each.
  void read(sqlite::Connection& c, size_t k, size_t expected) {
    std::unique_lock lock(placing_, std::defer_lock);
    if (k < order_parts_) {
      if (!read_order_part_of(c, k, lock)) return;
    } else {
      read_span(c, k - order_parts_, expected, lock);
    }
    if (!ordered_) return;
    mark_ready_pieces();
    send_ready_pieces(lock);
  }

  size_t bytes() const { return bytes_; }

  // After the read: the rows not sent ahead, in order, each with its comma but the last.
  void write_rest(TextParts& out) {
    std::vector<size_t> buffer(shares_.size());
    for (size_t i = 0; i < shares_.size(); ++i) buffer[i] = out.adopt(std::move(shares_[i]));
    const size_t sent_rows = pieces_sent_ == 0 ? 0 : piece_ends_[pieces_sent_ - 1];
    std::vector<PlacedRow> rest(placed_.begin() + static_cast<ptrdiff_t>(std::min(placed_.size(), sent_rows)),
                                placed_.end());
    std::erase_if(rest, [](const PlacedRow& r) { return r.share == SIZE_MAX; });  // rows the read did not find
    out.append("[");
    for (size_t p = 0; p < rest.size(); ++p)
      out.add(buffer[rest[p].share], rest[p].begin, rest[p].end - rest[p].begin + (p + 1 < rest.size() ? 1 : 0));
    out.append("]");
  }

 private:
  // The rowids of order part `part`: the parts split the table's rowids, the first part the highest.
  void order_span(size_t part, int64_t& first, int64_t& last) const {
    if (order_parts_ == 1) {
      first = std::numeric_limits<int64_t>::min();
      last = std::numeric_limits<int64_t>::max();
      return;
    }
    const uint64_t width = static_cast<uint64_t>(spans_.high) - static_cast<uint64_t>(spans_.low) + 1;
    const uint64_t step = (width + order_parts_ - 1) / order_parts_;
    first = spans_.low + static_cast<int64_t>(step * (order_parts_ - 1 - part));
    last = part == 0 ? spans_.high : first + static_cast<int64_t>(step - 1);
  }

  // Reads order part `k`; the reader of the last part makes the order of them all. True, with the
  // lock held, when this reader made it.
  bool read_order_part_of(sqlite::Connection& c, size_t k, std::unique_lock<std::mutex>& lock) {
    int64_t first = 0, last = 0;
    order_span(k, first, last);
    OrderPart part = read_order_part(c, first, last);
    lock.lock();
    parts_[k] = std::move(part);
    if (++parts_read_ < order_parts_) return false;
    std::vector<OrderPart> all = std::move(parts_);
    lock.unlock();
    std::vector<int64_t> read = listing_order(all);
    ListingPositions at(read);
    lock.lock();
    order_ = std::move(read);
    positions_ = std::move(at);
    placed_.resize(order_.size());
    plan_pieces();
    for (const auto& rows : unplaced_) place(rows);
    unplaced_.clear();
    ordered_ = true;
    return true;
  }

  // The listing goes out in pieces, in order, each as soon as its rows are written; the last piece
  // is the answer. The first pieces are small and grow to a share of the whole: the page starts on
  // the first rows while the next are still read.
  void plan_pieces() {
    if (!send_part_ || order_.size() < 2 * kRowsPerShare) return;
    const size_t steady = std::max(kRowsPerShare, (order_.size() + kMostListingPieces - 1) / kMostListingPieces);
    size_t rows = kFirstPieceRows;
    for (size_t end = rows; end < order_.size(); end += rows) {
      piece_ends_.push_back(end);
      rows = std::min(steady, rows * 2);
    }
  }

  // Writes span number `nth` from the table's end, leaving the lock held.
  void read_span(sqlite::Connection& c, size_t nth, size_t expected, std::unique_lock<std::mutex>& lock) {
    const size_t span = spans_.count - 1 - nth;
    // Written apart and handed over whole: the shares' strings sit side by side, and appending to
    // one in place moved a cache line that other readers were writing at every append.
    std::string objects;
    objects.reserve(expected);
    auto rows = write_listing_span(c, spans_, span, objects);
    lock.lock();
    bytes_ += objects.size();
    shares_[span] = std::move(objects);
    done_[span] = true;
    if (ordered_)
      place(rows);
    else
      unplaced_.push_back(std::move(rows));
  }

  void place(const std::vector<std::pair<int64_t, PlacedRow>>& rows) {
    for (const auto& [rowid, row] : rows) {
      // A row not in the order read before cannot happen within the read; it is left out.
      if (const size_t at = positions_.find(rowid); at != ListingPositions::kNone) placed_[at] = row;
    }
  }

  size_t piece_begin(size_t piece) const { return piece == 0 ? size_t{0} : piece_ends_[piece - 1]; }

  // A piece is ready once every row of it lies in a share whose text is complete.
  void mark_ready_pieces() {
    for (; pieces_ready_ < piece_ends_.size(); ++pieces_ready_) {
      const size_t first = piece_begin(pieces_ready_), end = piece_ends_[pieces_ready_];
      bool ready = true;
      for (size_t p = first; ready && p < end; ++p) ready = placed_[p].share != SIZE_MAX && done_[placed_[p].share];
      if (!ready) break;
    }
  }

  // One reader at a time sends the ready pieces, in order, outside the lock: copying a piece and
  // handing it over takes milliseconds, which the other readers spend reading their spans rather
  // than waiting to place their rows.
  void send_ready_pieces(std::unique_lock<std::mutex>& lock) {
    if (sending_) return;
    sending_ = true;
    while (pieces_sent_ < pieces_ready_) {
      lock.unlock();
      send_piece(pieces_sent_);
      lock.lock();
      ++pieces_sent_;
    }
    sending_ = false;
  }

  // The text of piece `piece`: its rows lie in complete shares, which no reader writes again, so the
  // piece names them where they lie (rows that follow each other in a share make one run) and the
  // sink copies them once, straight to where they go.
  void send_piece(size_t piece) {
    const size_t first = piece_begin(piece), end = piece_ends_[piece];
    TextParts part;
    std::vector<size_t> lent(shares_.size(), SIZE_MAX);
    part.append("[");
    for (size_t p = first; p < end; ++p) {
      const PlacedRow& r = placed_[p];
      if (lent[r.share] == SIZE_MAX) lent[r.share] = part.borrow(shares_[r.share]);
      part.add(lent[r.share], r.begin, r.end - r.begin + (p + 1 < end ? 1 : 0));
    }
    part.append("]");
    send_part_(std::move(part));
  }

  const ListingSpans spans_;
  const size_t order_parts_;
  const db::ListingPartSink& send_part_;
  std::vector<std::string> shares_;
  std::vector<PlacedRow> placed_;
  // Where each piece sent ahead ends in the order, and how many went.
  std::vector<size_t> piece_ends_;
  size_t pieces_sent_ = 0;

  std::mutex placing_;
  std::vector<OrderPart> parts_;
  size_t parts_read_ = 0;
  // The listing's order once read, with each rowid's place in it; the rows of the spans read before
  // it, placed once it is known; which shares are complete; the pieces whose rows are all written,
  // and whether a reader is sending them.
  std::vector<int64_t> order_;
  ListingPositions positions_;
  bool ordered_ = false;
  std::vector<std::vector<std::pair<int64_t, PlacedRow>>> unplaced_;
  std::vector<bool> done_;
  size_t bytes_ = 2, pieces_ready_ = 0;
  bool sending_ = false;
};

}  // namespace

void db::write_conversation_list_json(const Database& db, TextParts& out, const ListingPartSink& send_part) {
  std::optional<ListingRead> listing;
  {
    auto conn = db.main().acquire();
    // One read transaction: the shares read on other connections see what this one sees.
    sqlite::Transaction snapshot(*conn);
    ListingSpans spans = listing_spans(*conn);
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    sqlite::SnapshotReaders readers(db.main(), *conn, spans.count > 1 ? std::min(kMostListingHelpers, cores - 1) : 0);
    // Alone, one statement over the whole table is quicker than the spans one after another, unless
    // the pieces go out as they are written.
    if (readers.helpers() == 0 && !send_part) spans.count = 1;
    // Sent in pieces, the order is read first, in parts shared by all the connections (two each, so
    // that one that starts late holds none up): no piece can go before all of it is known, and read
    // on one connection beside the spans it kept the first piece waiting. Written whole, the order
    // is read beside the spans, which keeps every connection busy from the start.
    const size_t order_parts = send_part && spans.count > 1 ? 2 * (readers.helpers() + 1) : 1;
    listing.emplace(spans, order_parts, send_part);
    // Sized from the last listing, so the rows are written without the buffers growing (each
    // doubling copied everything written so far into fresh memory).
    const size_t expected =
        std::max<size_t>(1 << 20, last_listing_bytes.load(std::memory_order_relaxed) / 8 * 9) / spans.count;
    // The first shares of the work read the order, the others the spans: the most recently updated
    // conversations are mostly the most recently made, at the table's end, so its spans are read
    // last first and the first pieces are complete soonest. Sent in pieces, the listing is read in
    // the background: the page parses the first pieces while the readers write the next, and the
    // readers, ahead of it from the start, only need to stay so (at 50,000 conversations through
    // the window the page had its list 125 ms after the call, median of 15, against 142 ms with
    // the readers at the page's priority, sharing its cores). A listing read alone, small or with
    // no connection free, is read on the caller's thread as before: it has no cores to give.
    const auto threads = send_part && readers.helpers() > 0 ? sqlite::SnapshotReaders::Threads::Background
                                                            : sqlite::SnapshotReaders::Threads::Foreground;
    readers.read(order_parts + spans.count, threads,
                 [&](sqlite::Connection& c, size_t k) { listing->read(c, k, expected); });
    last_listing_bytes.store(listing->bytes(), std::memory_order_relaxed);
  }
  listing->write_rest(out);
}

void db::write_conversation_list_head_json(const Database& db, size_t count, TextParts& out) {
  std::string& text = out.buffer();
  const size_t begin = text.size();
  text += '[';
  {
    auto conn = db.main().acquire();
    sqlite::Transaction snapshot(*conn);
    std::vector<int64_t> order = listing_order(*conn);
    if (order.size() > count) order.resize(count);
    bool first = true;
    // A row at a time, by rowid: a few hundred lookups cost less than reading any span whole.
    for (const int64_t rowid : order) {
      auto st = conn->query(kListConversationsSpan, kTranslationScratchTitle, rowid, rowid);
      if (!st.step()) continue;  // not in the order read before: cannot happen within the read
      if (!first) text += ',';
      first = false;
      write_listing_row(st, text);
    }
  }
  text += ']';
  out.add(begin, text.size() - begin);
}

void db::write_conversation_list_json(const Database& db, std::string& out) {
  TextParts parts;
  write_conversation_list_json(db, parts, nullptr);
  out.reserve(out.size() + parts.size() + 1);  // and the byte that closes an answer's envelope
  parts.append_to(out);
}

models::Conversation db::create_conversation(const Database& db, const models::CreateConversationRequest& req) {
  std::string id;
  if (req.id) {
    UuidBytes bytes;
    try {
      bytes = parse_uuid_any_form(*req.id);
    } catch (const Error& e) {
      throw Error::format("Invalid conversation id {}: {}", *req.id, e.message());
    }
    if ((bytes[6] >> 4) != 7) throw Error::format("Conversation id {} is not a UUID v7", *req.id);
    id = uuid_to_string(bytes);
  } else {
    id = uuid_v7();
  }
  auto conn = db.main().acquire();
  insert_conversation(*conn, id, req.title, now_rfc3339());
  auto created = get_live_conversation(*conn, id);
  if (!created) throw Error("Failed to retrieve created conversation");
  return std::move(*created);
}

models::Conversation db::update_conversation(const Database& db, std::string_view id, std::string_view title) {
  auto conn = db.main().acquire();
  // A tombstone keeps its blanked title: renaming a deleted conversation changes nothing.
  conn->execute("UPDATE conversations SET title = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL", title,
                now_rfc3339(), id);
  auto updated = get_live_conversation(*conn, id);
  if (!updated) throw Error("Conversation not found");
  return std::move(*updated);
}

void db::delete_conversation(const Database& db, std::string_view id) {
  const std::string now = now_rfc3339();
  auto conn = db.main().acquire();
  // Index rows, messages, settings, participants, summaries and the row itself go together.
  sqlite::Transaction tx(*conn, sqlite::Transaction::Mode::Immediate);
  delete_fts_rows_where(*conn, "SELECT rowid FROM messages_fts WHERE conversation_id = ?", id);
  tombstone_children_of_messages(*conn, "conversation_id = ?", {std::string(id)});
  conn->execute(tombstone_update("messages", "conversation_id = ?2 AND deleted_at IS NULL"), now, id);
  conn->execute(tombstone_update("conversation_settings", "conversation_id = ?2"), now, id);
  conn->execute(tombstone_update("conversation_participants", "conversation_id = ?2"), now, id);
  // Summaries stand for the deleted messages: they go with them, blanked like every tombstone.
  tombstone_compactions_of_conversation(*conn, now, id);
  conn->execute(tombstone_update("conversations", "id = ?2"), now, id);
  tx.commit();
}

int64_t db::sweep_translation_scratch_conversations(const Database& db) {
  std::vector<std::string> ids;
  {
    auto conn = db.main().acquire();
    auto st =
        conn->query("SELECT id FROM conversations WHERE title = ? AND deleted_at IS NULL", kTranslationScratchTitle);
    while (st.step()) ids.push_back(st.get<std::string>(0));
  }
  for (const auto& id : ids) delete_conversation(db, id);
  return static_cast<int64_t>(ids.size());
}

}  // namespace lumadrift::app
