#pragma once
// Rebuilds of the full-text index running in this process, by database file: how far each has come.
// A search of the file waits while its entry exists; the incremental pass leaves the rows (done,
// last] to the rebuild; writers that delete index rows are counted, since the rebuild's postings
// cannot follow those.

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "app/src/db/database.h"
#include "platform/sqlite/forward.h"

namespace lumadrift::app {

struct RebuildProgress {
  int64_t done = 0;
  int64_t last = std::numeric_limits<int64_t>::max();
  // Calls of other writers that deleted index rows: the rebuild's postings cannot follow those.
  int64_t deletions = 0;
};

struct RunningRebuilds {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, RebuildProgress> by_file;  // guarded by `mutex`
};

// The database file a connection has open: the key of the process-wide tables of index builds.
std::string database_file_of(sqlite::Connection& conn);

// The process's table (immortal: rebuild threads may outlive every other object).
RunningRebuilds& running_rebuilds();

// The database file of a store's main connections: the table's key.
std::string rebuild_file_of(const Database& db);
std::string rebuild_file_of(sqlite::Connection& conn);

// The message rows the incremental pass must not index itself: those a running rebuild of this
// file will still reach. (0, 0] when none runs.
std::pair<int64_t, int64_t> rows_left_to_rebuild(sqlite::Connection& conn);

// Counted before the writer commits, so a rebuild step that gets the lock after it sees the count.
void note_deletion_during_rebuild(sqlite::Connection& db);

// Whether a rebuild of `file` is running in this process.
bool rebuild_running(const std::string& file);

// The deletions counted for a running rebuild of `file` (0 when none runs).
int64_t deletions_during_rebuild(const std::string& file);

}  // namespace lumadrift::app
