// The one rebuild of the full-text index, in steps that leave writers and searches their turn.

#include "app/src/search/rebuild/fts_rebuild.h"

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
#include <unicode/utf8.h>

#include "app/src/db/database.h"
#include "app/src/db/db_log.h"
#include "app/src/db/schema/schema.h"
#include "app/src/db/trim.h"
#include "app/src/search/postings/postings.h"
#include "app/src/search/rebuild/postings_build.h"
#include "app/src/search/rebuild/postings_rebuild.h"
#include "app/src/search/rebuild/rebuild_times.h"
#include "app/src/search/rebuild/running_rebuilds.h"
#include "app/src/text/tokenize.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/sqlite/busy_wait.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {

namespace {

void tokenize_in_parallel(const std::vector<MessageRow>& rows, std::vector<std::string>& out, size_t workers) {
  if (rows.size() < 64 || workers == 1) {
    for (size_t i = 0; i < rows.size(); ++i) out[i] = tokenize_for_search(rows[i].content);
    return;
  }
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i = next++; i < rows.size(); i = next++) out[i] = tokenize_for_search(rows[i].content);
  };
  std::vector<std::jthread> threads;
  for (size_t w = 1; w < workers; ++w) {
    threads.emplace_back([&] {
      const RebuildHelperTime helper_time;
      work();
    });
  }
  work();
}

// A step's rows, segmented, with their terms counted where the postings are collected.
struct SegmentedRows {
  std::vector<MessageRow> rows;
  std::vector<std::string> cut;
  RebuildPostings::Counted counted;
};

// Segments a step's rows on a thread of its own while the rebuild's thread is in the step before,
// which holds the write lock: segmenting and counting are a third of a rebuild's work and need no
// lock. The terms are counted once `count()` says the collection holds still (after that step's
// `before_step`, which adds other writers' rows), until `take()`.
class SegmentingAhead {
 public:
  SegmentingAhead(std::vector<MessageRow> rows, size_t workers, RebuildPostings* postings)
      : postings_(postings), thread_([this, rows = std::move(rows), workers]() mutable {
          const RebuildHelperTime helper_time;
          try {
            out_.rows = std::move(rows);
            out_.cut.assign(out_.rows.size(), std::string());
            tokenize_in_parallel(out_.rows, out_.cut, workers);
            if (postings_ && wait_for_go()) out_.counted = postings_->count_ahead(out_.cut);
          } catch (...) {
            error_ = std::current_exception();
          }
        }) {}
  ~SegmentingAhead() {
    signal(Go::Skip);
    if (thread_.joinable()) thread_.join();
  }
  SegmentingAhead(const SegmentingAhead&) = delete;
  SegmentingAhead& operator=(const SegmentingAhead&) = delete;

  void count() { signal(Go::Count); }
  SegmentedRows take() {
    signal(Go::Skip);  // no-op once counting was let go
    thread_.join();
    if (error_) std::rethrow_exception(error_);
    return std::move(out_);
  }

 private:
  enum class Go { Waiting, Count, Skip };
  void signal(Go go) {
    {
      std::lock_guard lock(mutex_);
      if (go_ == Go::Waiting) go_ = go;
    }
    changed_.notify_all();
  }
  bool wait_for_go() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return go_ != Go::Waiting; });
    return go_ == Go::Count;
  }

  RebuildPostings* postings_;
  SegmentedRows out_;
  std::exception_ptr error_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Go go_ = Go::Waiting;
  std::thread thread_;  // last: it starts once everything it uses is in place
};

// FTS5 merges an index's segments inside the commit of whatever wrote them, as much merge work as
// the write's own pages times the index's depth. In a rebuild that grew into most of a step's time
// under the write lock: at a few per cent of a core a step's commit took 0.3 s at first and over 2 s
// later. The rebuild turns that merging off and does the same merges itself, in bites: at the end of a
// transaction while its last step has held the lock for less than kMergeHold and no one waits, then
// in transactions of their own holding it for about as long, with the writers' pause between them.
constexpr int kMergeBitePages = 256;
constexpr std::chrono::milliseconds kMergeHold{100};
// FTS5's own default: the index merges as its writers commit again once the rebuild is done.
constexpr int kAutomergeSegments = 4;

void set_automerge(sqlite::Connection& db, int segments) {
  db.execute("INSERT INTO messages_fts(messages_fts, rank) VALUES('automerge', ?)", segments);
}

// A rebuild's transaction spans several steps (FtsRebuildOptions::steps_per_transaction) while no
// other connection of the file has waited for the lock since it began: each commit writes and syncs
// the journal, and each flush of FTS5's pending terms writes a segment that is merged again later.
// With a step per transaction the commits and the merging took about a third of a rebuild of 500,000
// messages. The text bound caps the one flush at the commit, which a writer that begins waiting in
// the transaction's last step waits for: about 75 ms for 8 steps of the bench store (6 MB of text),
// against 20 ms for one step's.
constexpr size_t kTextPerTransaction = size_t{8} << 20;
// FTS5 writes its pending terms out as a segment once they take this much memory: during a rebuild
// large enough for a transaction's text to make one segment, and its own default again after.
constexpr int64_t kRebuildHashSize = int64_t{32} << 20;
constexpr int64_t kDefaultHashSize = 1048576;

void set_hash_size(sqlite::Connection& db, int64_t bytes) {
  db.execute("INSERT INTO messages_fts(messages_fts, rank) VALUES('hashsize', ?)", bytes);
}

// One bite of merging inside the caller's transaction; false when no level held enough segments to
// merge.
bool merge_bite(sqlite::Connection& db) {
  const int64_t before = db.total_changes();
  db.execute("INSERT INTO messages_fts(messages_fts, rank) VALUES('merge', ?)", kMergeBitePages);
  return db.total_changes() - before >= 2;
}

// Bites of merging inside the caller's transaction until it has held the lock for kMergeHold; false
// once nothing is left to merge. A commit writes and syncs the journal and the file: with a
// transaction of its own for every bite the merging took 60 % longer.
bool merge_while_held(sqlite::Connection& db, std::chrono::steady_clock::time_point held_since) {
  while (std::chrono::steady_clock::now() - held_since < kMergeHold) {
    if (!merge_bite(db)) return false;
  }
  return true;
}

// The merging a transaction left, in transactions holding the lock for kMergeHold each with the
// writers' pause between them; `waited_through`, when a writer waited for that transaction: when it
// took the lock, and the writer's pause comes first. Returns when the last one began; its pause is
// the caller's.
std::chrono::steady_clock::time_point merge_in_transactions(
    sqlite::Connection& db, bool yield_to_writers, RebuildTimes& times,
    std::optional<std::chrono::steady_clock::time_point> waited_through) {
  const auto writers_turn = [&](std::chrono::steady_clock::time_point held_since) {
    const auto now = std::chrono::steady_clock::now();
    if (yield_to_writers) std::this_thread::sleep_until(now + db::writers_pause(now - held_since));
    times.merging_pauses += RebuildTimes::since(now);
  };
  if (waited_through) writers_turn(*waited_through);
  for (;;) {
    auto t = std::chrono::steady_clock::now();
    sqlite::Transaction tx(db, sqlite::Transaction::Mode::Immediate);
    times.waiting_for_lock += RebuildTimes::since(t);
    const auto held_since = std::chrono::steady_clock::now();
    const bool more = merge_while_held(db, held_since);
    times.merging += RebuildTimes::since(held_since);
    t = std::chrono::steady_clock::now();
    tx.commit();
    times.merging_commits += RebuildTimes::since(t);
    ++times.merging_transactions;
    times.longest_merging = std::max(times.longest_merging, RebuildTimes::since(held_since));
    if (!more) return held_since;
    writers_turn(held_since);
  }
}

// The old index is renamed to this in the rebuild's first transaction, beside a new empty index, and
// emptied afterwards in short transactions. Deleting its rows through the index made FTS5 read and
// segment each old row again (about half of a rebuild of 500,000 messages), and dropping it whole
// frees every page of it under one hold of the write lock: seconds for a thread that gets a few per
// cent of a core, past a writer's wait. A start that finds it (a rebuild stopped midway) empties it
// first.
constexpr std::string_view kRetiredIndex = "messages_fts_retired";

bool retired_index_exists(sqlite::Connection& db) {
  return db.query_value<int64_t>("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", kRetiredIndex)
      .has_value();
}

// How far a rebuild has come ("fts_rebuild_progress"): every message up to `done` is indexed, and the
// rebuild's messages end at `last`. Written in each step's transaction, so it never runs ahead of the
// rows; removed with the marker of the finished rebuild.
struct RebuildMark {
  int64_t done = 0;
  int64_t last = 0;
};

std::optional<RebuildMark> read_rebuild_mark(sqlite::Connection& db) {
  auto st = db.query("SELECT done, last FROM fts_rebuild_progress WHERE id = 1");
  if (!st.step()) return std::nullopt;
  return RebuildMark{st.get<int64_t>(0), st.get<int64_t>(1)};
}

void write_rebuild_mark(sqlite::Connection& db, const RebuildMark& mark) {
  db.execute("INSERT OR REPLACE INTO fts_rebuild_progress (id, done, last) VALUES (1, ?, ?)", mark.done, mark.last);
}

void clear_rebuild_mark(sqlite::Connection& db) { db.execute("DELETE FROM fts_rebuild_progress"); }

// While the rebuild runs, the pages it frees are left as they are instead of zeroed and journaled
// (SQLite's build on this system zeroes them): they hold the old index, of messages that are indexed
// again, and the segments its merges replace; zeroing them took ten times as long as freeing them.
// Content deleted inside pages that stay in use is still cleared, and other writers keep the setting.
class FreedPagesLeft {
 public:
  explicit FreedPagesLeft(sqlite::Connection& db)
      : db_(db), before_(db.query_value<int64_t>("PRAGMA secure_delete").value_or(0)) {
    db_.query_value<int64_t>("PRAGMA secure_delete = FAST");
  }
  ~FreedPagesLeft() {
    try {
      db_.query_value<int64_t>(fmt::format("PRAGMA secure_delete = {}", before_));
    } catch (const std::exception& e) {
      db_log::warn("The store's deletion setting could not be put back: {}", e.what());
    }
  }
  FreedPagesLeft(const FreedPagesLeft&) = delete;
  FreedPagesLeft& operator=(const FreedPagesLeft&) = delete;

 private:
  sqlite::Connection& db_;
  int64_t before_;
};

// The old index's texts are deleted as a whole table once they span at most this many rows: that
// frees their pages as they are, where deleting a batch of rows at a time rewrote and journaled every
// page as its rows went and rebalanced its neighbours (seconds of a rebuild at 500,000 messages). The
// whole table's delete holds the lock for about 0.08 s at 500,000 rows and 0.5 s at 2.5 million: a
// larger table first loses rows a batch at a time down to this span.
constexpr int64_t kTextsDeletedWhole = 640'000;

// Empties the renamed old index: its messages' texts, then its pages `rows` per transaction (a page
// holds a record or two, so a batch costs no more than the pages it frees), then drops what is left
// of it: its first records (the index's own, which the drop reads), its rows' sizes and its terms'
// page numbers, a few pages per thousand messages.
void empty_retired_index(sqlite::Connection& db, size_t rows,
                         const std::function<void(std::chrono::steady_clock::time_point)>& between) {
  const std::string retired(kRetiredIndex);
  const auto in_transaction = [&](const std::string& statement, auto... args) {
    sqlite::Transaction tx(db, sqlite::Transaction::Mode::Immediate);
    const int64_t deleted = db.execute(statement, args...);
    tx.commit();
    between(std::chrono::steady_clock::now());
    return deleted;
  };
  // Each bound its own subquery, which reads it from the table's end: an expression of both scanned the
  // whole table (0.4 s at 2.5 million rows) and kept writers' commits waiting meanwhile.
  const std::string span =
      fmt::format("SELECT COALESCE((SELECT MAX(rowid) FROM {0}_content) - (SELECT MIN(rowid) FROM {0}_content) + 1, 0)",
                  retired);
  const std::string texts =
      fmt::format("DELETE FROM {0}_content WHERE rowid IN (SELECT rowid FROM {0}_content ORDER BY rowid LIMIT ?)",
                  retired);
  while (db.query_value<int64_t>(span).value_or(0) > kTextsDeletedWhole) {
    in_transaction(texts, static_cast<int64_t>(rows) * 16);
  }
  in_transaction(fmt::format("DELETE FROM {}_content", retired));
  const std::string pages = fmt::format(
      "DELETE FROM {0}_data WHERE rowid IN (SELECT rowid FROM {0}_data WHERE rowid > 10 ORDER BY rowid LIMIT ?)",
      retired);
  const auto limit = static_cast<int64_t>(rows);
  for (int64_t deleted = limit; deleted == limit;) deleted = in_transaction(pages, limit);
  in_transaction(fmt::format("DROP TABLE {}", retired));
}

size_t batch_size_of(const db::FtsRebuildOptions& options) { return std::max<size_t>(options.batch, 1); }

size_t segmenter_workers(const db::FtsRebuildOptions& options) {
  return options.workers > 0 ? options.workers : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
}

// The rebuild's own waits for the lock are no writer's: they must not end its transactions.
class LockWaitsUncounted {
 public:
  explicit LockWaitsUncounted(sqlite::Connection& db) : db_(db), was_(db.counts_lock_waits()) {
    db_.set_counts_lock_waits(false);
  }
  ~LockWaitsUncounted() { db_.set_counts_lock_waits(was_); }
  LockWaitsUncounted(const LockWaitsUncounted&) = delete;
  LockWaitsUncounted& operator=(const LockWaitsUncounted&) = delete;

 private:
  sqlite::Connection& db_;
  bool was_;
};

// A rebuild that fails leaves the index merging as its writers commit and flushing its pending
// terms as often as before it began.
struct AutomergeBack {
  sqlite::Connection& db;
  bool done = false;
  ~AutomergeBack() {
    if (done) return;
    try {
      if (!db.in_autocommit()) return;
      set_automerge(db, kAutomergeSegments);
      set_hash_size(db, kDefaultHashSize);
    } catch (const std::exception& e) {
      db_log::warn("Full-text index merging could not be turned back on: {}", e.what());
    }
  }
};

void advance_progress(const std::string& file, int64_t done, int64_t last) {
  std::lock_guard lock(running_rebuilds().mutex);
  RebuildProgress& progress = running_rebuilds().by_file[file];
  progress.done = done;
  progress.last = last;
}

// The pauses between the transactions that empty the old index. The lock is free from the commit
// on; work done after it counts as part of the pause.
class ClearingPauses {
 public:
  ClearingPauses(const db::FtsRebuildOptions& options, RebuildTimes& times) : options_(options), times_(times) {}

  void after(std::chrono::steady_clock::time_point committed) {
    const auto t = RebuildTimes::Clock::now();
    times_.longest_clearing =
        std::max(times_.longest_clearing, std::chrono::duration<double>(committed - batch_started_).count());
    if (options_.yield_to_writers)
      std::this_thread::sleep_until(committed + db::writers_pause(committed - batch_started_));
    times_.clearing_pauses += RebuildTimes::since(t);
    ++times_.clearing_transactions;
    if (options_.after_batch) options_.after_batch();
    batch_started_ = std::chrono::steady_clock::now();
  }

 private:
  const db::FtsRebuildOptions& options_;
  RebuildTimes& times_;
  std::chrono::steady_clock::time_point batch_started_ = std::chrono::steady_clock::now();
};

// Sets the old index aside beside a new empty one, unless the resumed rebuild did, and turns FTS5's
// own merging off for the rebuild; returns the last message the rebuild indexes. The bounds are read
// together with the old index set aside: the messages there are now are indexed next; messages added
// later, and every row of the new index another writer adds, are their writers'.
int64_t set_old_index_aside(sqlite::Connection& conn, const std::optional<RebuildMark>& resumed) {
  int64_t last = resumed ? resumed->last : 0;
  sqlite::Transaction tx(conn, sqlite::Transaction::Mode::Immediate);
  if (!resumed) {
    last = conn.query_value<int64_t>("SELECT COALESCE(MAX(rowid), 0) FROM messages").value_or(0);
    conn.exec(fmt::format("ALTER TABLE messages_fts RENAME TO {}", kRetiredIndex));
    conn.exec(sql::kCreateMessagesFts);
    // The frequent words' lists describe the old index; searches answer from the new one as it
    // fills and the lists are built again from it. Their blocks go with them, as a whole table,
    // which frees their pages as they are (tens of milliseconds at 500,000 messages; removed a
    // batch at a time, every block's page was rewritten and journaled as it went: about a second,
    // in 38 transactions).
    clear_postings(conn);
    write_rebuild_mark(conn, RebuildMark{0, last});
  }
  set_automerge(conn, 0);
  set_hash_size(conn, kRebuildHashSize);
  tx.commit();
  return last;
}

// The indexing of the rebuild's messages in steps of a batch. Each step's rows are read and segmented
// ahead, while the step before holds the lock, and read again under the lock; a transaction spans
// several steps while no other connection of the file waits for the lock.
class IndexingSteps {
 public:
  IndexingSteps(sqlite::Connection& conn, const db::FtsRebuildOptions& options, const std::string& file,
                RebuildTimes& times, AutomergeBack& automerge_back, const std::optional<RebuildMark>& resumed,
                int64_t last)
      : conn_(conn),
        options_(options),
        file_(file),
        times_(times),
        automerge_back_(automerge_back),
        batch_size_(batch_size_of(options)),
        workers_(segmenter_workers(options)),
        last_(last),
        done_(resumed ? resumed->done : 0),
        rows_(conn.prepare("SELECT rowid, id, conversation_id, content FROM messages WHERE rowid > ? AND rowid <= ? "
                           "AND deleted_at IS NULL ORDER BY rowid LIMIT ?")),
        insert_(
            conn.prepare("INSERT OR IGNORE INTO messages_fts(content, message_id, conversation_id) VALUES (?, ?, ?)")) {
    // A resumed rebuild has not seen the rows before its mark: the frequent terms' lists are left to
    // the background build.
    if (options.collect_postings && !resumed)
      postings_.emplace(conn, workers_, options.postings_min_rows, options.postings_memory_budget);
  }

  void run() {
    segment_first_step();
    for (bool finished = false; !finished;) finished = step();
  }

  int64_t indexed() const { return indexed_; }
  // The frequent terms the postings were collected for, once the last step completed them.
  std::optional<size_t> postings_terms() const { return postings_terms_; }

 private:
  RebuildPostings* collecting() { return postings_ ? &*postings_ : nullptr; }

  void read_rows(int64_t after, int64_t to, int64_t limit, std::vector<MessageRow>& out) {
    out.clear();
    rows_.reset();
    rows_.bind_all(after, to, limit);
    while (rows_.step()) {
      out.push_back({rows_.get<int64_t>(0), rows_.get<std::string>(1), rows_.get<std::optional<std::string>>(2),
                     rows_.get<std::string>(3)});
    }
  }

  // The first step's rows are read and segmented with the lock free; each later step's while the
  // step before holds it.
  void segment_first_step() {
    const auto t = RebuildTimes::Clock::now();
    read_rows(done_, last_, static_cast<int64_t>(batch_size_), read_);
    {
      SegmentingAhead first(std::move(read_), workers_, collecting());
      first.count();
      ahead_ = first.take();
    }
    times_.segmenting += RebuildTimes::since(t);
  }

  // One step: its rows indexed and its progress recorded in the transaction, which it ends when
  // someone waits, the transaction holds enough, or the rows are done. True after the last step.
  bool step() {
    const bool finished = ahead_.rows.size() < batch_size_;
    const int64_t reached = finished ? last_ : ahead_.rows.back().row;
    if (options_.while_segmenting && !tx_) options_.while_segmenting();
    const auto t = RebuildTimes::Clock::now();
    if (!tx_) std::this_thread::sleep_until(lock_free_until_);
    times_.pause_left += RebuildTimes::since(t);
    // The next step's rows as they are now; the step reads them again under the lock.
    std::optional<SegmentingAhead> next;
    if (!finished) {
      read_rows(reached, last_, static_cast<int64_t>(batch_size_), read_);
      next.emplace(std::move(read_), workers_, collecting());
    }
    if (!tx_) begin_transaction();
    ++times_.steps;
    ++steps_in_transaction_;
    const auto step_began = std::chrono::steady_clock::now();
    take_rows_again(reached);
    if (postings_ && steps_in_transaction_ == 1) tell_postings_of_other_writers(reached);
    if (next) next->count();
    insert_rows();
    done_ = reached;
    record_step(finished);
    if (options_.while_locked) options_.while_locked();
    const bool waited = conn_.lock_waits() != waits_when_locked_;
    if (!finished && !waited && steps_in_transaction_ < options_.steps_per_transaction &&
        text_in_transaction_ < kTextPerTransaction) {
      times_.in_step += RebuildTimes::since(step_began);
      take_next_ahead(next, finished);
      return false;
    }
    end_transaction(step_began, waited, finished);
    // Steps that end a transaction add theirs after the commit, while writers may take the lock; the
    // next transaction stores what they completed.
    take_next_ahead(next, finished);
    if (options_.after_batch) options_.after_batch();
    return finished;
  }

  void begin_transaction() {
    const auto t = RebuildTimes::Clock::now();
    tx_.emplace(conn_, sqlite::Transaction::Mode::Immediate);
    times_.waiting_for_lock += RebuildTimes::since(t);
    ++times_.transactions;
    locked_ = std::chrono::steady_clock::now();
    waits_when_locked_ = conn_.lock_waits();
    steps_in_transaction_ = 0;
    text_in_transaction_ = 0;
  }

  // The rows as they are now: a writer may have deleted or changed one since it was read, and a
  // message is never indexed from an older reading. A row read again unchanged keeps its segmenting
  // and its count.
  void take_rows_again(int64_t reached) {
    read_rows(done_, reached, -1, batch_);
    cut_.assign(batch_.size(), std::string());
    counted_ = std::move(ahead_.counted);
    counted_at_.assign(batch_.size(), -1);
    const auto& was = ahead_.rows;
    for (size_t i = 0, j = 0; i < batch_.size(); ++i) {
      while (j < was.size() && was[j].row < batch_[i].row) ++j;
      const bool unchanged = j < was.size() && was[j].row == batch_[i].row && was[j].id == batch_[i].id &&
                             was[j].conversation_id == batch_[i].conversation_id && was[j].content == batch_[i].content;
      if (unchanged) {
        cut_[i] = std::move(ahead_.cut[j]);
        counted_at_[i] = static_cast<int64_t>(j);
      } else {
        cut_[i] = tokenize_for_search(batch_[i].content);
      }
      text_in_transaction_ += cut_[i].size();
    }
  }

  // What other writers did reaches the postings once a transaction, before its first step: none
  // writes while it holds the lock, and the index's totals on disk lag its pending rows until the
  // commit.
  void tell_postings_of_other_writers(int64_t reached) {
    const int64_t deletions = deletions_during_rebuild(file_);
    // Message row ids are about dense, and each step takes `batch_size` of them.
    const auto steps_left = static_cast<size_t>(std::max<int64_t>(last_ - reached, 0)) / batch_size_;
    postings_->before_step(conn_, deletions != deletions_seen_, steps_left);
    deletions_seen_ = deletions;
  }

  void insert_rows() {
    inserted_.clear();
    for (size_t i = 0; i < batch_.size(); ++i) {
      insert_.reset();
      insert_.bind_all(cut_[i], batch_[i].id, batch_[i].conversation_id.value_or(""));
      insert_.execute();
      inserted_.push_back(conn_.last_insert_rowid());
    }
    indexed_ += static_cast<int64_t>(batch_.size());
  }

  // The step's progress, in its transaction: the mark, or with the last step the postings, FTS5's
  // own merging back and the marker of the finished rebuild.
  void record_step(bool finished) {
    if (!finished) {
      write_rebuild_mark(conn_, RebuildMark{done_, last_});
      return;
    }
    // The last step counts its rows under the lock, so the postings are complete at its commit.
    if (postings_) {
      postings_->add_rows(conn_, inserted_, cut_, counted_.get(), counted_at_);
      postings_terms_ = postings_->finish(conn_);
    }
    // The marker is the last batch's last statement, so it is never set without the rows.
    set_automerge(conn_, kAutomergeSegments);
    set_hash_size(conn_, kDefaultHashSize);
    clear_rebuild_mark(conn_);
    conn_.execute("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?, ?, ?)", kFtsBackfilledKey, "1",
                  now_rfc3339());
  }

  // The merging the earlier transactions' segments call for, as far as the hold allows (none while
  // another connection waits, which gets the lock at the commit), the commit, the merging left in
  // transactions of its own, and the writers' pause that follows.
  void end_transaction(std::chrono::steady_clock::time_point step_began, bool waited, bool finished) {
    auto t = RebuildTimes::Clock::now();
    const bool merging_left = waited || merge_while_held(conn_, step_began);
    times_.merging_in_step += RebuildTimes::since(t);
    times_.in_step += RebuildTimes::since(step_began);
    t = RebuildTimes::Clock::now();
    tx_->commit();
    tx_.reset();
    times_.commits += RebuildTimes::since(t);
    times_.longest_step = std::max(times_.longest_step, RebuildTimes::since(locked_));
    automerge_back_.done = finished;
    const auto merging_since = merging_left ? merge_in_transactions(conn_, options_.yield_to_writers, times_,
                                                                    waited ? std::optional(locked_) : std::nullopt)
                                            : locked_;
    const auto committed = std::chrono::steady_clock::now();
    advance_progress(file_, done_, last_);
    if (options_.yield_to_writers) lock_free_until_ = committed + db::writers_pause(committed - merging_since);
  }

  // The next step's rows, taken from the segmenting ahead, and this step's counted into the postings.
  void take_next_ahead(std::optional<SegmentingAhead>& next, bool finished) {
    auto t = RebuildTimes::Clock::now();
    if (next) ahead_ = next->take();
    times_.segmenting += RebuildTimes::since(t);
    t = RebuildTimes::Clock::now();
    if (postings_ && !finished) postings_->add_rows(conn_, inserted_, cut_, counted_.get(), counted_at_);
    times_.counting += RebuildTimes::since(t);
  }

  sqlite::Connection& conn_;
  const db::FtsRebuildOptions& options_;
  const std::string& file_;
  RebuildTimes& times_;
  AutomergeBack& automerge_back_;
  const size_t batch_size_;
  const size_t workers_;
  const int64_t last_;
  int64_t done_;
  int64_t indexed_ = 0;
  sqlite::Statement rows_;
  sqlite::Statement insert_;
  std::vector<MessageRow> read_;
  std::vector<MessageRow> batch_;
  std::vector<std::string> cut_;
  RebuildPostings::Counted counted_;
  std::vector<int64_t> counted_at_;
  std::vector<int64_t> inserted_;
  int64_t deletions_seen_ = 0;
  std::optional<size_t> postings_terms_;
  std::chrono::steady_clock::time_point lock_free_until_ = std::chrono::steady_clock::now();
  // Declared last, so they go first: an open transaction is rolled back before the postings and the
  // statements go.
  std::optional<RebuildPostings> postings_;
  SegmentedRows ahead_;
  std::optional<sqlite::Transaction> tx_;
  std::chrono::steady_clock::time_point locked_ = std::chrono::steady_clock::now();
  uint64_t waits_when_locked_ = 0;
  size_t steps_in_transaction_ = 0;
  size_t text_in_transaction_ = 0;
};

}  // namespace

bool db::fts_backfill_pending(const Database& db) {
  return db.main().query_value<std::string>("SELECT value FROM settings WHERE key = ?", kFtsBackfilledKey) !=
         std::optional<std::string>("1");
}

db::FtsRebuild::FtsRebuild(Database db) : db_(std::move(db)), file_(rebuild_file_of(db_)) {
  std::lock_guard lock(running_rebuilds().mutex);
  running_rebuilds().by_file[file_] = RebuildProgress{};
}

db::FtsRebuild::~FtsRebuild() {
  {
    std::lock_guard lock(running_rebuilds().mutex);
    running_rebuilds().by_file.erase(file_);
  }
  running_rebuilds().changed.notify_all();
}

std::chrono::milliseconds db::writers_pause(std::chrono::steady_clock::duration held) {
  using std::chrono::microseconds;
  // The store's busy wait (sqlite::busy_pause) sleeps longer the longer a writer has waited, so the
  // writer that began waiting as the step began is the one asleep longest when the step ends: as
  // long as its sleep then, and a margin for a late wake-up.
  constexpr std::chrono::milliseconds kLateWakeUp{10};
  constexpr std::chrono::milliseconds kNoTimeout{std::chrono::hours(1)};
  microseconds waited{0};
  microseconds sleeping{0};
  for (int attempt = 0; waited <= held; ++attempt) {
    sleeping = sqlite::busy_pause(attempt, waited, kNoTimeout);
    waited += sleeping;
  }
  return std::chrono::ceil<std::chrono::milliseconds>(sleeping + kLateWakeUp);
}

void db::FtsRebuild::run(const FtsRebuildOptions& options) {
  auto conn = db_.main().acquire();
  const LockWaitsUncounted waits_uncounted(*conn);
  const FreedPagesLeft freed_pages_left(*conn);
  RebuildTimes times;
  const auto clearing_started = RebuildTimes::Clock::now();
  ClearingPauses pauses(options, times);
  const auto between_batches = [&](std::chrono::steady_clock::time_point committed) { pauses.after(committed); };
  const size_t batch_size = batch_size_of(options);
  // A rebuild stopped midway (the program ended during it) goes on from the last step it committed:
  // the index it was writing holds every message up to there, and its writers kept it since.
  const std::optional<RebuildMark> resumed = read_rebuild_mark(*conn);
  // The old index a stopped rebuild left behind is emptied first.
  if (retired_index_exists(*conn)) empty_retired_index(*conn, batch_size, between_batches);
  const int64_t last = set_old_index_aside(*conn, resumed);
  AutomergeBack automerge_back{*conn};
  advance_progress(file_, resumed ? resumed->done : 0, last);
  // Emptied before the indexing, whose pages then reuse its pages instead of growing the file (a
  // resumed rebuild emptied the one it found above).
  if (!resumed) empty_retired_index(*conn, batch_size, between_batches);
  times.clearing = RebuildTimes::since(clearing_started);

  IndexingSteps steps(*conn, options, file_, times, automerge_back, resumed, last);
  steps.run();
  if (const std::optional<size_t> terms = steps.postings_terms()) {
    // The terms are known exactly: the start's build needs no sample of the index.
    postings_found_by_rebuild(file_, steps.indexed());
    db_log::info("Full-text postings collected by the rebuild for {} frequent terms", *terms);
  }
  db_log::info("{}", times.line());
  db_log::info("FTS backfill completed for {} messages", steps.indexed());
}

bool db::fts_index_partial(const Database& db) {
  return rebuild_running(rebuild_file_of(db)) || fts_backfill_pending(db);
}

void db::wait_for_fts_rebuild(const Database& db) {
  const std::string file = rebuild_file_of(db);
  std::unique_lock lock(running_rebuilds().mutex);
  running_rebuilds().changed.wait(lock, [&] { return !running_rebuilds().by_file.contains(file); });
}

void db::backfill_fts(const Database& db) {
  if (!fts_backfill_pending(db)) return;
  FtsRebuild(db).run();
}

}  // namespace lumadrift::app
