#pragma once
// The device-local file's own steps of the opening: its tables, the move of the input history that
// older versions kept in the main file, and the one-time seeding of that history.

#include "app/src/db/database.h"

namespace lumadrift::app::db {

// Moves the input history older versions kept in the main file into the device-local file.
void migrate_legacy_prompt_history(const Database& db);

// Fills the device-local input history once from the user's past messages.
void ensure_prompt_history_seeded(const Database& db);

}  // namespace lumadrift::app::db
