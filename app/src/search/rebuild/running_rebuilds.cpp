/*
 * Looks up rebuilds in one process-wide table keyed by database file name. Callers with a
 * connection or Database have the name resolved before the table's mutex is taken, so the lock
 * covers just the lookup. Entries are neither added nor removed here.
 */
#include "app/src/search/rebuild/running_rebuilds.h"

#include <sqlite3.h>

#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"

namespace lumadrift::app {

RunningRebuilds& running_rebuilds() {
  // Never deleted, so threads still running during process exit can use the table and its mutex.
  static auto* table = new RunningRebuilds;
  return *table;
}

std::string database_file_of(sqlite::Connection& conn) {
  const char* name = sqlite3_db_filename(conn.raw(), "main");
  // SQLite may return null here, which a std::string must not be built from.
  return name ? name : "";
}

std::string rebuild_file_of(sqlite::Connection& conn) { return database_file_of(conn); }

std::string rebuild_file_of(const Database& db) {
  auto conn = db.main().acquire();
  return rebuild_file_of(*conn);
}

std::pair<int64_t, int64_t> rows_left_to_rebuild(sqlite::Connection& conn) {
  const std::string file = rebuild_file_of(conn);
  RunningRebuilds& running = running_rebuilds();
  std::lock_guard lock(running.mutex);
  const auto it = running.by_file.find(file);
  if (it == running.by_file.end()) return {0, 0};
  // Both values are read under one lock, so they belong together.
  return {it->second.done, it->second.last};
}

void note_deletion_during_rebuild(sqlite::Connection& db) {
  const std::string file = rebuild_file_of(db);
  RunningRebuilds& running = running_rebuilds();
  std::lock_guard lock(running.mutex);
  const auto it = running.by_file.find(file);
  // Using find keeps a deletion outside a rebuild from creating an entry, which rebuild_running
  // would report as a rebuild.
  if (it != running.by_file.end()) ++it->second.deletions;
}

bool rebuild_running(const std::string& file) {
  RunningRebuilds& running = running_rebuilds();
  std::lock_guard lock(running.mutex);
  return running.by_file.contains(file);
}

int64_t deletions_during_rebuild(const std::string& file) {
  RunningRebuilds& running = running_rebuilds();
  std::lock_guard lock(running.mutex);
  const auto it = running.by_file.find(file);
  return it == running.by_file.end() ? 0 : it->second.deletions;
}

}  // namespace lumadrift::app
