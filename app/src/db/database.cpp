#include "app/src/db/database.h"

#include "app/src/db/local_db.h"
#include "app/src/db/system_rows.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/src/db/db_log.h"
#include "app/src/db/schema/migrations.h"

namespace lumadrift::app {

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  while (i < n) {
    const unsigned char c = s[i];
    size_t len = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::filesystem::path local_db_path(const std::filesystem::path& main_path) {
  std::string stem = main_path.filename().stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) stem = "data";
  return main_path.parent_path() / (stem + ".local.db");
}

// How much of the store's file its connections map (see the setup below).
constexpr int64_t kMappedBytes = int64_t{1} << 31;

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
    // Pages are read in place from a mapping of the file rather than copied out of it by a system
    // call each: the listing reads a preview row of every conversation, scattered over the messages
    // table, and at 50,000 conversations a third of its time went to those copies. SQLite caps the
    // mapping at its own build's maximum (2 GB as shipped); pages beyond it are read as before.
    c.exec(fmt::format("PRAGMA mmap_size = {}", kMappedBytes));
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

Database Database::open(const std::string& db_path, const DatabaseOptions& options) {
  const std::string local_path = local_db_path(db_path).string();
  if (!is_valid_utf8(local_path)) throw Error("invalid local database path");

  auto main_pool = open_pool(db_path);
  std::shared_ptr<sqlite::Pool> local_pool;
  try {
    local_pool = open_pool(local_path);
  } catch (...) {
    main_pool->close();
    throw;
  }
  Database db(main_pool, local_pool);
  try {
    init_schema(db.main());
    init_local_schema(db.local());
    if (options.init_encryption_key) options.init_encryption_key();
    db::ensure_default_presets(db);
    try {
      db::migrate_legacy_prompt_history(db);
    } catch (const Error& e) {
      db_log::warn("Failed to migrate legacy input history: {}", e.chain());
    } catch (const std::exception& e) {
      db_log::warn("Failed to migrate legacy input history: {}", e.what());
    }
    db::ensure_prompt_history_seeded(db);
    db::ensure_builtin_tools(db);
  } catch (...) {
    main_pool->close();
    local_pool->close();
    throw;
  }
  return db;
}

}  // namespace lumadrift::app
