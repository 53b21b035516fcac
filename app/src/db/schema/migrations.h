#pragma once
// The schema version ladder of the main file: numbered steps recorded in SQLite's user_version, then
// the start-up repairs (repairs.h).
//
// Each step commits together with its user_version write (the pending steps of one start share one
// transaction), so a step cut short (error, crash, power loss) leaves nothing behind and is simply
// run again at the next start. Column additions inside the steps are guarded as well.

#include <cstdint>

#include "platform/sqlite/forward.h"

namespace lumadrift::app {

// Brings the main file to kSchemaVersion and runs the repairs. A file at a later version is left at
// its version; the repairs still run. The first error ends the set-up and is passed on unchanged.
void init_schema(sqlite::Pool& main_pool);
void init_schema(sqlite::Connection& db);

// Runs step `n` (1..kSchemaVersion) alone, without its version write: for tests and fixtures.
void run_schema_step(sqlite::Connection& db, int32_t n);

void migrate_v1_to_v2(sqlite::Connection& db);
void migrate_v2_to_v3(sqlite::Connection& db);
void migrate_v3_to_v4(sqlite::Connection& db);
void migrate_v4_to_v5(sqlite::Connection& db);
void migrate_v5_to_v6(sqlite::Connection& db);
void migrate_v8_to_v9(sqlite::Connection& db);
void migrate_v9_to_v10(sqlite::Connection& db);
void migrate_v10_to_v11(sqlite::Connection& db);
void migrate_v12_to_v13(sqlite::Connection& db);
void migrate_v13_to_v14(sqlite::Connection& db);

}  // namespace lumadrift::app
