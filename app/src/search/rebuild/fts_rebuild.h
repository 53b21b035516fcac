#pragma once
// The one rebuild of the full-text index ("messages_fts") from the live messages, done once per
// database file (marker "fts_backfilled") and run in steps so that writers and searches go on.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/src/db/database.h"
#include "app/src/search/postings/postings.h"
#include "app/src/search/rebuild/postings_rebuild.h"

namespace lumadrift::app {

// Settings key whose value "1" records that the one-time rebuild has been done.
inline constexpr std::string_view kFtsBackfilledKey = "fts_backfilled";

// A live message as the index's writers read it from "messages" (the rebuild's steps, the repair).
struct MessageRow {
  int64_t row = 0;
  std::string id;
  std::optional<std::string> conversation_id;
  std::string content;
};

}  // namespace lumadrift::app

namespace lumadrift::app::db {

// Whether the index may lack messages: its one rebuild is still due or running in this process. A
// search meanwhile answers from the rows it holds, and says so.
bool fts_index_partial(const Database& db);

// True until a rebuild has been recorded in this database file (marker "fts_backfilled" is "1").
bool fts_backfill_pending(const Database& db);

struct FtsRebuildOptions {
  // Messages indexed per step, at most: read and segmented with the write lock free, then read again
  // and indexed under the lock. A transaction takes further steps only while no other connection of
  // this process to the file has waited for the lock since it began, so a writer waits for one step's
  // inserts and the transaction's commit at most.
  size_t batch = 2048;
  // Steps one transaction may take at most, while no one waits and its text stays under a bound.
  size_t steps_per_transaction = 8;
  // Segmenter threads; 0: as many as the machine has cores, at most 8.
  size_t workers = 0;
  // After each batch, leave the write lock free for `writers_pause(held)`: a writer polling for the
  // lock would otherwise lose it to the next batch again and again.
  bool yield_to_writers = false;
  // Called after each committed transaction (tests interleave writers there).
  std::function<void()> after_batch;
  // Called once a batch is segmented, before a transaction takes the write lock for its step (tests
  // write there).
  std::function<void()> while_segmenting;
  // Called in each step under the write lock, after its inserts (tests make writers wait there).
  std::function<void()> while_locked;
  // Collect the postings of the terms found in `postings_min_rows` rows or more as the rows are
  // indexed, so they are complete when the rebuild is (rebuild/postings_rebuild.h).
  bool collect_postings = true;
  int64_t postings_min_rows = kTrackedTermRows;
  // The memory the collection may hold for the terms' rows: every term is kept until it proves rare
  // or frequent, and a store of many distinct words (hashes, ids, names) would otherwise hold them all.
  // Past it the collection is given up and the lists are left to the background build.
  size_t postings_memory_budget = kRebuildPostingsMemoryBudget;
};

// How long a step that held the write lock for `held` leaves it free, so that every writer that
// began waiting during the step gets it: the store's busy wait polls every half millisecond at
// first and every 10 ms once it has waited 100 ms (sqlite::busy_pause), so a writer that has waited
// `held` polls again within the interval it is sleeping through then. That interval and a margin for
// late wake-ups.
std::chrono::milliseconds writers_pause(std::chrono::steady_clock::duration held);

// The one rebuild of the index, in steps of a batch, one or more steps per transaction: the index
// rows there were at the start are deleted, then the live messages there were are indexed in row
// order; the marker is written with the last batch, with the frequent terms' postings. Messages
// written meanwhile are indexed by their writers, and the incremental pass leaves the rows the
// rebuild has not reached yet to it. From construction to the end of the object, searches of this
// database file answer from the rows indexed so far and are marked partial (`fts_index_partial`): a
// rebuild of a large store on a busy machine takes minutes. A rebuild cut short leaves the marker
// unset and its progress recorded: the next start goes on from its last committed step.
class FtsRebuild {
 public:
  explicit FtsRebuild(Database db);
  ~FtsRebuild();
  FtsRebuild(const FtsRebuild&) = delete;
  FtsRebuild& operator=(const FtsRebuild&) = delete;

  // Runs every step; throws the first error (the searches stop waiting when the object goes).
  void run(const FtsRebuildOptions& options = {});

 private:
  Database db_;
  std::string file_;
};

// Waits while a rebuild of this database file is running.
void wait_for_fts_rebuild(const Database& db);

// Rebuilds the index once per database file (marker "fts_backfilled"), waiting for it to end.
void backfill_fts(const Database& db);

}  // namespace lumadrift::app::db
