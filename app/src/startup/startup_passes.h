#pragma once
// The start-up data passes the setup hook runs one after another before any command can reach the
// database, and the capability catalogue step that follows the background tasks. The first three
// stop the process on failure (their "FATAL: " text on standard error); the others only log. The
// full-text rebuild, when one is due, runs on a thread of its own after its step has returned.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/src/db/database.h"
#include "app/src/startup/startup_failure_dialog.h"

namespace lumadrift::app {

class CapabilitiesCache;

// Ends the process: `message` on standard error (never in the log), the failure shown in a native
// dialog when there is a display (see startup_failure_dialog.h), and a non-zero status. The forms
// with a data folder concern the folder or its database. The dialog belongs to the toolkit's
// thread: on a set-up worker the line is written and StartupStop is thrown, for
// `finish_startup_stop` on the toolkit's thread, which waits for that worker.
[[noreturn]] void fatal_stop(std::string_view message);
[[noreturn]] void fatal_stop(std::string_view message, const std::filesystem::path& data_dir);
[[noreturn]] void fatal_stop(StartupFailure failure);

struct StartupStop {
  StartupFailure failure;
};
// Shows the stop's dialog and ends the process as `fatal_stop` does (its line is already written).
[[noreturn]] void finish_startup_stop(const StartupStop& stop);

// The failure of a database step: the message, and the file, companions and copies the error names.
StartupFailure database_failure(std::string message, const std::exception& error,
                                const std::filesystem::path& data_dir);

// Opens and migrates both database files, setting up the master key on the way. `notice` hears
// what the opening had to put right (see DatabaseOptions).
Database open_database_step(const std::string& db_path, std::function<void(const std::string&)> notice = {});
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
