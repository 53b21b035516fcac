#pragma once
// The start-up data passes the setup hook runs one after another before any command can reach the
// database, and the capability catalogue step that follows the background tasks. The first three
// stop the process on failure (their "FATAL: " text on standard error); the others only log. The
// full-text rebuild, when one is due, runs on a thread of its own after its step has returned.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/src/db/database.h"

namespace lumadrift::app {

class CapabilitiesCache;

// Ends the process at once: `message` on standard error (never in the log) and a non-zero status.
[[noreturn]] void fatal_stop(std::string_view message);
// The same for a failure of the data folder or its database: before the process ends, the failure is
// shown in a native dialog (see startup_failure_dialog.h) when there is a display. The dialog belongs
// to the toolkit's thread: on a set-up worker the line is written and StartupStop is thrown, for
// `finish_startup_stop` on the toolkit's thread, which waits for that worker.
[[noreturn]] void fatal_stop(std::string_view message, const std::filesystem::path& data_dir);

struct StartupStop {
  std::string message;
  std::filesystem::path data_dir;
};
// Shows the stop's dialog and ends the process as `fatal_stop` does (its line is already written).
[[noreturn]] void finish_startup_stop(const StartupStop& stop);

// Opens and migrates both database files, setting up the master key on the way.
Database open_database_step(const std::string& db_path);
void seed_step(const Database& db);
// Starts the one-time full-text rebuild when the store has not recorded one: the returned thread
// runs it (and only logs a failure); searches wait for it. Nothing when the rebuild is recorded;
// a store without messages is rebuilt before the step returns.
std::optional<std::thread> backfill_step(const Database& db);
// Starts the background build of the frequent words' search postings (after a due rebuild, which
// it waits for); only logs a failure.
void postings_step(const Database& db);
void translation_scratch_sweep_step(const Database& db);
// Applies the stored core log level ("info" when none is stored).
void log_level_step(const Database& db);
void log_retention_step(const Database& db, const std::filesystem::path& data_dir);
std::shared_ptr<CapabilitiesCache> capability_step(const std::filesystem::path& persisted,
                                                   const std::filesystem::path& bundled);

}  // namespace lumadrift::app
