#pragma once
// The program's one handle on its local database: two SQLite files, each behind a connection pool.
//
//  - main file ("data.db"): everything that sync publishes;
//  - device-local file beside it ("data.local.db", see local_db_path): local_meta, prompt_history,
//    translation_history and skill_local_state, never synchronised.
//
// `Database` is a cheap copyable value: copies share the two pools, which close when the last copy
// goes. No statement or transaction involves both files.
//
// Every store operation blocks the calling thread while SQLite works. Callers on the async side run them
// inside a task of the runtime's blocking pool (platform/runtime `spawn_blocking`); they hold no lock
// across calls and may be used from any thread at once (the pools serialise access to connections).
//
// The store operations are free functions over a `Database` in namespace `lumadrift::app::db`, one
// header per area under app/src/db (messages.h, conversations.h, providers.h, ...), each defined in
// the area's .cpp file. Each borrows a connection from `main()` or `local()`; one that needs a
// transaction opens it on one borrowed connection (sqlite::Transaction), IMMEDIATE when it reads
// before it writes. Soft deletion goes through soft_delete.h, deterministic ids through
// system_ids.h, time stamps through platform/base/time.h (`now_rfc3339`). The schema, its numbered
// steps and the start-up repairs live in app/src/db/schema/.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/sqlite/pool.h"

namespace lumadrift::app {

struct DatabaseOptions {
  // The master-key set-up; called once during opening, after the device-local tables exist and
  // before the system presets. It must not throw (it reports its own trouble in the log).
  std::function<void()> init_encryption_key;
  // Told, once per case, when the opening had to put a file back from the copy it made before
  // opening it (see database_recovery.h); the start goes on with the file as it was.
  std::function<void(const std::string&)> notice;
};

class Database {
 public:
  // Opens both files (creating them, never their folder), brings the main schema to the current
  // version, creates the device-local tables, sets up the master key, ensures the system presets,
  // moves legacy input history, seeds the input history once and ensures the built-in tool rows.
  // Errors keep their messages but come as DatabaseFileError naming the file they concern (the
  // legacy move's is only logged as a warning). A file this opening created is removed again when
  // it fails; a companion SQLite would apply is copied aside first (database_recovery.h).
  static Database open(const std::string& db_path, const DatabaseOptions& options = {});

  // A handle over pools opened elsewhere; runs no set-up.
  Database(std::shared_ptr<sqlite::Pool> main_pool, std::shared_ptr<sqlite::Pool> local_pool);

  sqlite::Pool& main() const { return *main_pool_; }
  sqlite::Pool& local() const { return *local_pool_; }
  const std::shared_ptr<sqlite::Pool>& main_pool() const { return main_pool_; }
  const std::shared_ptr<sqlite::Pool>& local_pool() const { return local_pool_; }

 private:
  std::shared_ptr<sqlite::Pool> main_pool_;
  std::shared_ptr<sqlite::Pool> local_pool_;
};

// The settings every pool of the database uses: 5 connections, 30 s acquire wait, 600 s idle,
// 1,800 s lifetime, 5 s busy time-out, 100 cached statements, "PRAGMA foreign_keys = ON" and no
// memory mapping of the file ("PRAGMA mmap_size = 0") on each new connection; journal mode and
// synchronous stay at SQLite's defaults.
sqlite::PoolOptions database_pool_options();

// Opens one pool on the file with those settings; the file is created when missing.
std::shared_ptr<sqlite::Pool> open_pool(const std::string& path);

// The device-local file beside the main one: the main file's stem followed by ".local.db" in the same
// folder ("data.db" -> "data.local.db"; "archive" -> "archive.local.db"); "data" stands in for a
// missing stem or one that is not UTF-8. Touches no file.
std::filesystem::path local_db_path(const std::filesystem::path& main_path);

// The four device-local tables and their index (CREATE ... IF NOT EXISTS).
void init_local_schema(sqlite::Pool& local_pool);

// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace lumadrift::app
