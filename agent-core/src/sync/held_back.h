#pragma once
// The remote rows the last merge held back, kept in the database's `meta` table under
// "sync_held_back" as a JSON array, so the settings screen can list them until a later merge takes
// them (or finds others). Each merge replaces the list; a merge that held nothing back empties it.

#include <string>
#include <vector>

#include "agent-core/src/sync/snapshot_merge.h"

namespace lumadrift::sqlite {
class Connection;
}

namespace lumadrift::agent::sync {

inline constexpr std::string_view kHeldBackMetaKey = "sync_held_back";

std::string held_back_to_json(const std::vector<HeldBackRow>& rows);
// Entries that are not objects of strings are skipped; text that is not a JSON array gives none.
std::vector<HeldBackRow> held_back_from_json(std::string_view text);

void save_held_back(sqlite::Connection& conn, const std::vector<HeldBackRow>& rows);
// None when nothing was recorded or the meta table cannot be read (a database that never synced).
std::vector<HeldBackRow> load_held_back(sqlite::Connection& conn);

}  // namespace lumadrift::agent::sync
