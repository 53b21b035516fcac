#pragma once
// Merges another device's snapshot file into the local main database, in one transaction, table by
// table in registry order: last writer wins by updated_at, a remote twin of a local natural key
// loses, rows whose foreign-key parents are missing locally wait for a later pass, and nothing is
// ever deleted (deletions travel as tombstones). Each table is one set-based statement over the
// attached snapshot; no row passes through the program.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/sync/sync_table.h"

namespace lumadrift::sqlite {
class Connection;
}

namespace lumadrift::agent::sync {

// A remote row the merge could not take, and why.
struct HeldBackRow {
  std::string table;
  std::string row_id;  // the row's primary key as text
  std::string label;   // its natural key's values ("Writer, user"), or its primary key
  std::string reason;  // "name-taken" for a unique key another local row holds, else "constraint"
  std::string detail;  // the database's message ("UNIQUE constraint failed: users.username")
  bool operator==(const HeldBackRow&) const = default;
};

// At most this many held-back rows are described per table; the count covers them all.
inline constexpr size_t kHeldBackRowsShown = 50;

struct TableMerge {
  std::string_view table;
  uint64_t inserted = 0;  // rows new to this database
  uint64_t updated = 0;   // local rows replaced by a newer remote version
  // Remote rows not merged because they would take a unique key (a name) another local row holds;
  // they are tried again at the next merge.
  uint64_t held_back = 0;
  std::vector<HeldBackRow> held_rows;  // the first kHeldBackRowsShown of them
};

// One entry per registry table present in the snapshot, in registry order.
using MergeReport = std::vector<TableMerge>;

uint64_t rows_merged(const MergeReport& report);
// Every table's held-back rows, in registry order.
std::vector<HeldBackRow> held_back_rows(const MergeReport& report);

// `conn` is the engine's connection to the main database. The snapshot is attached read-only as
// "remote_db" for the call and detached on every path. All-or-nothing: any error rolls back, except a
// row that breaks a uniqueness rule, which is held back alone.
MergeReport merge_remote(sqlite::Connection& conn, const std::filesystem::path& snapshot,
                         std::span<const SyncTable> tables);
// The same for a snapshot given by the name ATTACH opens (`readonly_uri` of a file, or the "file:" URI
// of an in-memory database, as the fuzz target uses); the caller has made sure it exists.
MergeReport merge_remote_uri(sqlite::Connection& conn, const std::string& uri, std::span<const SyncTable> tables);

// The foreign-key guard predicates of a table, over the remote alias r and local parents p.
std::vector<std::string> foreign_key_guards(sqlite::Connection& conn, std::string_view table);

}  // namespace lumadrift::agent::sync
