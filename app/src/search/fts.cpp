// The full-text index's row writers, its incremental repair, and the history search over it.

#include "app/src/search/fts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include <sqlite3.h>

#include <unicode/uchar.h>

#include "app/src/db/database.h"
#include "app/src/db/db_log.h"
#include "app/src/db/schema/schema.h"
#include "app/src/db/trim.h"
#include "app/src/search/postings/postings.h"
#include "app/src/search/rebuild/fts_rebuild.h"
#include "app/src/search/rebuild/postings_build.h"
#include "app/src/search/rebuild/rebuild_times.h"
#include "app/src/search/rebuild/running_rebuilds.h"
#include "app/src/search/snippet.h"
#include "app/src/text/tokenize.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/utf8.h"
#include "platform/sqlite/busy_wait.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {

namespace {

bool has_letter_or_digit(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (u_isalnum(static_cast<UChar32>(utf8::decode(text, i)))) return true;  // U+FFFD is neither
  }
  return false;
}

// Snippet settings of a message hit: at most 6 lines, one line of context around a match, lines cut
// to 120 characters.
constexpr size_t kSnippetLines = 6;
constexpr size_t kSnippetContextLines = 1;
constexpr size_t kSnippetLineWidth = 120;

}  // namespace

namespace {

// Index rows and their postings are written together: a savepoint is a transaction of its own when
// the caller holds none (one commit, not one per statement) and nests inside the caller's otherwise.
template <typename Work>
void in_one_write(sqlite::Connection& db, Work&& work) {
  db.exec("SAVEPOINT fts_rows");
  try {
    work();
  } catch (...) {
    try {
      db.exec("ROLLBACK TO fts_rows");
      db.exec("RELEASE fts_rows");
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  db.exec("RELEASE fts_rows");
}

}  // namespace

void insert_fts_row(sqlite::Connection& db, std::string_view message_id, std::string_view conversation_id,
                    std::string_view content) {
  const std::string indexed = tokenize_for_search(content);
  in_one_write(db, [&] {
    db.execute("INSERT INTO messages_fts(content, message_id, conversation_id) VALUES (?, ?, ?)", indexed, message_id,
               conversation_id);
    postings_add_row(db, db.last_insert_rowid(), indexed);
  });
}

void delete_fts_rows(sqlite::Connection& db, const std::vector<int64_t>& rows) {
  bool deleted = false;
  in_one_write(db, [&] {
    for (const int64_t row : rows) {
      const auto indexed =
          db.query_value<std::optional<std::string>>("SELECT content FROM messages_fts WHERE rowid = ?", row);
      if (!indexed) continue;
      postings_remove_row(db, row, indexed->value_or(""));
      db.execute("DELETE FROM messages_fts WHERE rowid = ?", row);
      deleted = true;
    }
  });
  if (deleted) note_deletion_during_rebuild(db);
}

std::vector<std::string> searchable_query_words(std::string_view segmented_query) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < segmented_query.size()) {
    while (i < segmented_query.size() && std::isspace(static_cast<unsigned char>(segmented_query[i]))) ++i;
    size_t j = i;
    while (j < segmented_query.size() && !std::isspace(static_cast<unsigned char>(segmented_query[j]))) ++j;
    if (j > i) {
      const std::string_view word = segmented_query.substr(i, j - i);
      if (has_letter_or_digit(word)) words.emplace_back(word);
    }
    i = j;
  }
  return words;
}

int64_t clamp_search_limit(int64_t limit) {
  if (limit < 1) return kDefaultSearchLimit;
  return std::min(limit, kMaxSearchLimit);
}

void db::sync_fts_incremental(const Database& db) {
  auto conn = db.main().acquire();
  sync_fts_incremental_on(*conn);
}

void sync_fts_incremental_on(sqlite::Connection& db) {
  sqlite::Transaction tx(db, sqlite::Transaction::Mode::Immediate);
  // Read under the write lock, so no batch of a running rebuild commits in between.
  const auto [left_from, left_to] = rows_left_to_rebuild(db);
  delete_fts_rows_where(db,
                        "SELECT rowid FROM messages_fts WHERE message_id IN (SELECT id FROM messages WHERE deleted_at "
                        "IS NOT NULL) OR message_id NOT IN (SELECT id FROM messages)");
  std::vector<MessageRow> missing;
  {
    auto st = db.query(
        "SELECT rowid, id, conversation_id, content FROM messages WHERE deleted_at IS NULL AND NOT (rowid > ? AND "
        "rowid <= ?) "
        "AND id NOT IN (SELECT message_id FROM messages_fts)",
        left_from, left_to);
    while (st.step()) {
      missing.push_back(
          {st.get<int64_t>(0), st.get<std::string>(1), st.get<std::optional<std::string>>(2), st.get<std::string>(3)});
    }
  }
  for (const auto& m : missing) insert_fts_row(db, m.id, m.conversation_id.value_or(""), m.content);
  tx.commit();
  if (!missing.empty()) db_log::info("FTS incremental sync indexed {} messages", missing.size());
}

// ---- search ------------------------------------------------------------------------------------

namespace {

// The columns of a message hit, read by both ways of ranking.
#define LD_HIT_COLUMNS \
  "m.id as message_id, m.conversation_id, c.title as conversation_title, m.sender_type, m.content, m.created_at "

models::MessageSearchResult read_hit(const sqlite::Statement& st, const std::vector<std::string>& words) {
  models::MessageSearchResult r;
  r.message_id = st.get<std::string>("message_id");
  r.conversation_id = st.get<std::optional<std::string>>("conversation_id").value_or("");
  r.conversation_title = st.get<std::optional<std::string>>("conversation_title");
  r.sender_type = st.get<std::string>("sender_type");
  r.content_snippet =
      build_snippet(st.get<std::string>("content"), words, kSnippetLines, kSnippetContextLines, kSnippetLineWidth);
  r.created_at = st.get<std::string>("created_at");
  return r;
}

// The page from ranked index rows: each row's live message in rank order, past the first `offset`.
std::vector<models::MessageSearchResult> page_of_rows(sqlite::Connection& db, const std::vector<RankedRow>& rows,
                                                      const std::vector<std::string>& words, int64_t limit,
                                                      int64_t offset) {
  std::vector<models::MessageSearchResult> out;
  int64_t skipped = 0;
  for (const RankedRow& ranked : rows) {
    if (static_cast<int64_t>(out.size()) == limit) break;
    auto st = db.query("SELECT " LD_HIT_COLUMNS
                       "FROM messages_fts f CROSS JOIN messages m ON m.id = f.message_id LEFT JOIN conversations c ON "
                       "c.id = m.conversation_id WHERE f.rowid = ? AND m.deleted_at IS NULL AND (c.id IS NULL OR "
                       "c.deleted_at IS NULL)",
                       ranked.row);
    if (!st.step()) continue;
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    out.push_back(read_hit(st, words));
  }
  return out;
}

}  // namespace

std::vector<models::MessageSearchResult> db::search_messages(const Database& db, std::string_view query, int64_t limit,
                                                             int64_t offset) {
  const std::vector<std::string> words = searchable_query_words(tokenize_query(query));
  if (words.empty()) return {};
  const std::string match = fts_match_expression(words);
  limit = clamp_search_limit(limit);
  offset = std::max<int64_t>(offset, 0);
  auto conn = db.main().acquire();
  // The page is cut inside the index: the best `window` index rows by their score (bm25, the
  // index's default rank) are joined to their messages. The index holds live messages only, so the
  // window is normally the page itself; rows it still holds for messages or conversations deleted
  // since (until the repair pass) are filtered out, and while that leaves the page short and the
  // window full, the window doubles. The row id orders equal scores, so pages never overlap.
  constexpr int64_t kWholeIndex = std::numeric_limits<int64_t>::max();
  const int64_t first_window = offset > kWholeIndex - limit ? kWholeIndex : offset + limit;
  const auto grow = [](int64_t window) { return window > kWholeIndex / 2 ? kWholeIndex : window * 2; };

  // Frequent terms are ranked from their postings (the same scores, computed without the index's
  // per-row interface); one read transaction keeps the ranking and the rows' reads on one state. A
  // frequent term whose postings are half built ranks from them up to its mark, the index giving the
  // rest; one whose build has not started is ranked by the index.
  request_postings(db, *conn, words);
  bool damaged = false;
  try {
    sqlite::Transaction read(*conn, sqlite::Transaction::Mode::Deferred);
    for (int64_t window = first_window;; window = grow(window)) {
      const auto ranked = rank_by_postings(*conn, words, window, RowsPastSharing{&db.main()});
      if (!ranked) break;
      auto out = page_of_rows(*conn, ranked->rows, words, limit, offset);
      if (static_cast<int64_t>(out.size()) == limit || ranked->every_match()) {
        read.commit();
        return out;
      }
    }
  } catch (const DamagedPostings&) {
    damaged = true;  // answered by the index below; the next search rebuilds the postings
  }
  if (damaged) {
    db_log::warn("Full-text postings could not be read; the index answers until they are rebuilt");
    mark_postings_out_of_step(*conn);
  }

  // Otherwise the index ranks: its bm25 written out as a function, so the engine keeps a bounded
  // top-N instead of the index's own sort of every match. CROSS JOIN keeps the window as the outer
  // loop, streamed: materialised first, it costs twice as much.
  for (int64_t window = first_window;; window = grow(window)) {
    auto st = conn->query(
        "SELECT " LD_HIT_COLUMNS
        "FROM (SELECT rowid AS fts_row, message_id, bm25(messages_fts) AS score FROM messages_fts WHERE "
        "messages_fts MATCH ? ORDER BY score, fts_row LIMIT ?) fts CROSS JOIN messages m ON m.id = fts.message_id "
        "LEFT JOIN conversations c ON c.id = m.conversation_id WHERE m.deleted_at IS NULL AND (c.id IS NULL OR "
        "c.deleted_at IS NULL) ORDER BY fts.score, fts.fts_row LIMIT ? OFFSET ?",
        match, window, limit, offset);
    std::vector<models::MessageSearchResult> out;
    while (st.step()) out.push_back(read_hit(st, words));
    if (static_cast<int64_t>(out.size()) == limit) return out;
    // A short page is final once the window held every match.
    const int64_t in_window =
        conn->query_value<int64_t>(
                "SELECT count(*) FROM (SELECT 1 FROM messages_fts WHERE messages_fts MATCH ? LIMIT ?)", match, window)
            .value_or(0);
    if (in_window < window) return out;
  }
}

#undef LD_HIT_COLUMNS

std::vector<models::ConversationSearchResult> db::search_conversations(const Database& db, std::string_view query,
                                                                       int64_t limit) {
  const std::string_view trimmed = trim_white_space(query);
  if (trimmed.empty()) return {};
  // The typed text is not escaped: "%" and "_" act as LIKE wildcards, as users of the title filter
  // expect; the pattern is a bound value, so it cannot change the statement.
  const std::string pattern = fmt::format("%{}%", trimmed);
  auto conn = db.main().acquire();
  auto st = conn->query(
      "SELECT c.id, c.title, c.updated_at, (SELECT m.content FROM messages m WHERE m.conversation_id = c.id AND "
      "m.deleted_at IS NULL ORDER BY m.created_at DESC LIMIT 1) as last_message FROM conversations c WHERE c.title "
      "LIKE ? AND c.deleted_at IS NULL ORDER BY c.updated_at DESC LIMIT ?",
      pattern, limit);
  std::vector<models::ConversationSearchResult> out;
  while (st.step()) {
    models::ConversationSearchResult r;
    r.id = st.get<std::string>("id");
    r.title = st.get<std::string>("title");
    r.updated_at = st.get<std::string>("updated_at");
    r.last_message = st.get<std::optional<std::string>>("last_message");
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace lumadrift::app
