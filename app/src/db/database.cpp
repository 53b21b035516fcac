#include "app/src/db/database.h"

#include "app/src/db/database_recovery.h"
#include "app/src/db/local_db.h"
#include "app/src/db/system_rows.h"
#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fmt/std.h>

#include "app/src/db/db_log.h"
#include "app/src/db/schema/migrations.h"
#include "platform/base/utf8.h"

namespace lumadrift::app {

bool is_valid_utf8(std::string_view text) { return utf8::is_valid(text); }

std::filesystem::path local_db_path(const std::filesystem::path& main_path) {
  std::string stem = main_path.filename().stem().string();
  if (stem.empty() || !utf8::is_valid(stem)) stem = "data";
  return main_path.parent_path() / (stem + ".local.db");
}

sqlite::PoolOptions database_pool_options() {
  sqlite::PoolOptions options;
  options.max_connections = 5;
  options.acquire_timeout = std::chrono::seconds(30);
  options.idle_timeout = std::chrono::seconds(600);
  options.max_lifetime = std::chrono::seconds(1800);
  options.connection.busy_timeout = std::chrono::seconds(5);
  options.connection.statement_cache_capacity = 100;
  options.setup = [](sqlite::Connection& c) {
    c.exec("PRAGMA foreign_keys = ON");
    // Pages are read into the connection's own page cache, never mapped: every page a mapping has
    // touched counts as the program's memory, once for each connection, and the listing's readers
    // touch a preview of every conversation (at 50,000 conversations the five connections' mappings
    // held 5.8 GB of the file, and the kernel picked the program first to kill). The kernel keeps the
    // file's pages cached either way; a read copies one page out of that cache.
    c.exec("PRAGMA mmap_size = 0");
  };
  return options;
}

namespace {

// Database files are private to the user: the file is created 0600 before SQLite opens it (SQLite
// gives its -wal, -shm and -journal files the mode of the database file), and a file left more open
// by an older version is narrowed, with its companions. A folder that does not exist is left for
// SQLite to report.
void make_private(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  ::close(fd);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) ::chmod((path + suffix).c_str(), 0600);
}

}  // namespace

std::shared_ptr<sqlite::Pool> open_pool(const std::string& path) {
  make_private(path);
  return sqlite::Pool::open(path, database_pool_options());
}

Database::Database(std::shared_ptr<sqlite::Pool> main_pool, std::shared_ptr<sqlite::Pool> local_pool)
    : main_pool_(std::move(main_pool)), local_pool_(std::move(local_pool)) {}

namespace {

namespace fs = std::filesystem;

// One file of the opening: whether this start created it, and the copy made before its opening.
struct OpenedFile {
  fs::path path;
  std::shared_ptr<sqlite::Pool> pool;
  std::optional<RecoveryCopy> copy;
  bool created = false;
};

std::string names_of(const RecoveryCopy& copy) {
  std::string names;
  for (const auto& suffix : copy.companions) {
    if (!names.empty()) names += ", ";
    names += copy.file.filename().string() + suffix;
  }
  return names;
}

DatabaseFileError file_error(const std::exception& e, const fs::path& path) {
  if (const auto* error = dynamic_cast<const Error*>(&e)) return DatabaseFileError(*error, path);
  return DatabaseFileError(e, path);
}

// Opens the pool of one file. A companion SQLite would apply is copied aside first; after the
// opening the file is checked, and put back as it was when applying the companion damaged it.
OpenedFile open_file(const fs::path& path, const DatabaseOptions& options) {
  OpenedFile opened;
  opened.path = path;
  opened.created = !fs::exists(path);
  try {
    opened.copy = copy_aside(path, recovery_stamp());
  } catch (const std::exception& e) {
    Error error(e.what());
    error.context(
        fmt::format("{} has a journal that would change it at opening, and it could not be copied aside first",
                    path.filename().string()));
    throw DatabaseFileError(error, path);
  }
  // A log beside a file in rollback mode is another file's: it is set aside, never applied.
  if (opened.copy && std::ranges::find(opened.copy->companions, "-wal") != opened.copy->companions.end() &&
      wal_cannot_be_its_own(path)) {
    std::error_code ignored;
    fs::remove(path.string() + "-wal", ignored);
    fs::remove(path.string() + "-shm", ignored);
    keep_for_user(*opened.copy);
    const std::string note =
        fmt::format("{} lay beside {}, which does not use one: it was set aside unapplied; the set-aside files are {}",
                    names_of(*opened.copy), path.filename().string(), fmt::join(opened.copy->copies, ", "));
    db_log::warn("{}", note);
    if (options.notice) options.notice(note);
  }
  std::string applied;
  try {
    opened.pool = open_pool(path.string());
  } catch (const std::exception& e) {
    if (!opened.copy) throw file_error(e, path);
    // Applying the companion may itself have made the file unreadable.
    applied = e.what();
  }
  if (!opened.copy) return opened;

  RecoveryCopy& copy = *opened.copy;
  if (opened.pool) applied = quick_check_file(path);
  if (applied == "ok") {
    db_log::warn("{} was opened with {}; copies of them as they were are in {}", path.filename().string(),
                 names_of(copy), path.parent_path().string());
    drop_earlier_copies(copy);
    return opened;
  }
  // The companion was not this file's own, or was broken: the file goes back to its bytes from
  // before this start, and the companion stays only in the copy.
  if (opened.pool) opened.pool->close();
  opened.pool.reset();
  keep_for_user(copy);
  try {
    restore_from_copy(copy);
  } catch (const std::exception& e) {
    Error error(e.what());
    error.context(fmt::format("{} was damaged by applying {} ({}), and could not be put back from its copy",
                              path.filename().string(), names_of(copy), applied));
    DatabaseFileError failure(error, path);
    failure.copy = copy;
    throw failure;
  }
  const std::string restored = copy.file_existed ? quick_check_file(path) : "ok";
  if (restored != "ok") {
    DatabaseFileError failure(Error(fmt::format("{} is damaged: {}", path.filename().string(), restored)), path);
    failure.copy = copy;
    failure.restored = true;
    throw failure;
  }
  try {
    opened.pool = open_pool(path.string());
  } catch (const std::exception& e) {
    DatabaseFileError failure = file_error(e, path);
    failure.copy = copy;
    failure.restored = true;
    throw failure;
  }
  const std::string note = fmt::format(
      "{} did not belong to {}: applying it damaged the file ({}). {} was put back as it was before this start; "
      "the set-aside files are {}",
      names_of(copy), path.filename().string(), applied, path.filename().string(), fmt::join(copy.copies, ", "));
  db_log::warn("{}", note);
  if (options.notice) options.notice(note);
  return opened;
}

// A file this start created holds nothing of the user's: when the opening fails it goes again,
// so a failed start leaves the folder as it found it.
void remove_created(const OpenedFile& file) {
  if (!file.created) return;
  std::error_code ignored;
  fs::remove(file.path, ignored);
  for (const char* suffix : kCompanionSuffixes) fs::remove(file.path.string() + suffix, ignored);
}

template <typename F>
void on_file(const fs::path& file, F&& step) {
  try {
    step();
  } catch (const DatabaseFileError&) {
    throw;
  } catch (const Error& e) {
    throw DatabaseFileError(e, file);
  } catch (const std::exception& e) {
    throw DatabaseFileError(e, file);
  }
}

}  // namespace

Database Database::open(const std::string& db_path, const DatabaseOptions& options) {
  const std::string local_path = local_db_path(db_path).string();
  if (!utf8::is_valid(local_path)) throw Error("invalid local database path");

  OpenedFile main = open_file(db_path, options);
  OpenedFile local;
  try {
    local = open_file(local_path, options);
  } catch (...) {
    main.pool->close();
    remove_created(main);
    throw;
  }
  Database db(main.pool, local.pool);
  try {
    on_file(db_path, [&] { init_schema(db.main()); });
    on_file(local_path, [&] { init_local_schema(db.local()); });
    if (options.init_encryption_key) options.init_encryption_key();
    on_file(db_path, [&] { db::ensure_default_presets(db); });
    try {
      db::migrate_legacy_prompt_history(db);
    } catch (const Error& e) {
      db_log::warn("Failed to migrate legacy input history: {}", e.chain());
    } catch (const std::exception& e) {
      db_log::warn("Failed to migrate legacy input history: {}", e.what());
    }
    // The seeding reads the main file and writes the device-local one: the one that fails its
    // check is the one named.
    try {
      db::ensure_prompt_history_seeded(db);
    } catch (const std::exception&) {
      const fs::path failed = quick_check_file(local_path) != "ok" ? fs::path(local_path) : fs::path(db_path);
      on_file(failed, [&] { throw; });
    }
    on_file(db_path, [&] { db::ensure_builtin_tools(db); });
  } catch (...) {
    main.pool->close();
    local.pool->close();
    remove_created(main);
    remove_created(local);
    throw;
  }
  return db;
}

}  // namespace lumadrift::app
