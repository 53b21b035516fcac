// links: ld_agent ld_app
// A snapshot anyone who can write the cloud folder may have made, planned against and merged into a
// database built by the program's own schema, through a connection set up as the sync engine's is.
// The first byte says how the rest becomes the snapshot file: odd, as SQL run on an empty snapshot of
// the real schema (rows of the real tables, or tables reshaped, dropped or retyped), which gets past
// the file format; even, as the bytes of the SQLite file itself. Its second bit says whether the file
// was staged (a write-ahead-log mark cleared, as after decompression) or is read where it lies.
//
// The merge may refuse a snapshot with an Error; whatever it does, it must leave no transaction open,
// the snapshot detached, and no row behind that points at a missing parent or names a stored file in
// another form than the program's own. A refused merge must leave every table as it was.
//
// Both databases live in memory, in files of SQLite's "memdb" file system that every connection of the
// process opening the same name shares: the schema is built once per process, and each input only
// costs copying the two databases' pages and the merge itself, not a schema build and a disk sync.
// The merge's connection and the one watching it stay open across inputs: the local file gets its
// pristine bytes back between inputs, which each connection notices by the file's change counter
// (its page cache goes), while its parsed schema stays, the schema cookie being the pristine one.
// The snapshot is read as the engine reads one: through a new connection to plan, and attached anew
// by the merge, so its schema is always parsed from the input's bytes.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/base/error.h"
#include "platform/sqlite/connection.h"

#include "agent-core/src/sync/snapshot_file.h"
#include "agent-core/src/sync/snapshot_merge.h"
#include "agent-core/src/sync/sync_meta.h"
#include "agent-core/src/sync/sync_table.h"
#include "app/src/db/database.h"

namespace fs = std::filesystem;
namespace agent_sync = lumadrift::agent::sync;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "snapshot merge: %s\n", what.c_str());
  std::abort();
}

// The SQL statements the builder may run at most, counted in SQLite's virtual-machine steps (in
// thousands), so that a recursive query in the input cannot stall the run before the merge starts.
constexpr int kBuilderStepBudget = 2000;

// What either in-memory database may grow to: the file on disk had the disk's room, memory has the
// run's memory limit, so a builder that inserts large rows in a loop gets "database or disk is full".
constexpr sqlite3_int64 kDatabaseBytesLimit = 64 << 20;

// A database file in memory that every connection of the process naming `uri()` opens. A holding
// connection keeps it alive between inputs; its bytes are replaced through the file itself, so that
// hostile bytes reach the readers exactly as given, as a file on disk would hand them over.
class SharedMemoryFile {
 public:
  explicit SharedMemoryFile(std::string_view name) : uri_(fmt::format("file:/{}?vfs=memdb", name)) {
    if (sqlite3_open_v2(uri_.c_str(), &holder_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      fail(fmt::format("cannot open {}: {}", uri_, sqlite3_errmsg(holder_)));
    }
    sqlite3_int64 limit = kDatabaseBytesLimit;
    if (sqlite3_file_control(holder_, "main", SQLITE_FCNTL_FILE_POINTER, &file_) != SQLITE_OK || file_ == nullptr ||
        file_->pMethods == nullptr ||
        sqlite3_file_control(holder_, "main", SQLITE_FCNTL_SIZE_LIMIT, &limit) != SQLITE_OK) {
      fail(fmt::format("{} is not an in-memory file", uri_));
    }
  }
  SharedMemoryFile(const SharedMemoryFile&) = delete;
  SharedMemoryFile& operator=(const SharedMemoryFile&) = delete;

  const std::string& uri() const { return uri_; }

  // Call with no transaction open on the file; a connection left open reads the new bytes.
  void replace(std::span<const uint8_t> bytes) {
    if (file_->pMethods->xTruncate(file_, 0) != SQLITE_OK) fail("cannot empty an in-memory file");
    if (!bytes.empty() &&
        file_->pMethods->xWrite(file_, bytes.data(), static_cast<int>(bytes.size()), 0) != SQLITE_OK) {
      fail("cannot fill an in-memory file");
    }
  }

  // What staging does to a downloaded file.
  void clear_wal_mode() {
    uint8_t header[20];
    if (file_->pMethods->xRead(file_, header, sizeof header, 0) != SQLITE_OK) return;  // shorter than a header
    if (agent_sync::clear_wal_mode(header) && file_->pMethods->xWrite(file_, header, sizeof header, 0) != SQLITE_OK) {
      fail("cannot stage an in-memory file");
    }
  }

 private:
  std::string uri_;
  sqlite3* holder_ = nullptr;
  sqlite3_file* file_ = nullptr;
};

// The bytes of a database file, with the write-ahead-log mark cleared: an in-memory file has no
// shared-memory index, so it can only be read in rollback-journal mode.
std::vector<uint8_t> file_bytes(const fs::path& path) {
  sqlite3* db = nullptr;
  sqlite3_int64 size = 0;
  unsigned char* bytes = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    bytes = sqlite3_serialize(db, "main", &size, 0);
  }
  sqlite3_close(db);
  if (bytes == nullptr) fail(fmt::format("cannot read {}", path.string()));
  std::vector<uint8_t> out(bytes, bytes + size);
  sqlite3_free(bytes);
  agent_sync::clear_wal_mode(out);
  return out;
}

// Under AddressSanitizer, SQLite's own blocks come from the C library's allocator. The system's
// SQLite is not instrumented and is built without its small-block cache, so every row, name and
// parse-tree node of its schema parses went through the sanitizer's allocator, which cost a third of
// each input (each block poisoned, its stacks recorded, held in quarantine). The program's code is
// still checked on its own blocks; SQLite's are not, as the library itself never was.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_SQLITE_OWN_HEAP 1
#endif
#endif
#if defined(FUZZ_SQLITE_OWN_HEAP)
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

// Each block is preceded by its size, as SQLite asks for it back.
constexpr size_t kHeader = 16;
void* sqlite_malloc(int n) {
  auto* p = static_cast<char*>(__libc_malloc(static_cast<size_t>(n) + kHeader));
  if (p == nullptr) return nullptr;
  *reinterpret_cast<size_t*>(p) = static_cast<size_t>(n);
  return p + kHeader;
}
void sqlite_free(void* p) {
  if (p != nullptr) __libc_free(static_cast<char*>(p) - kHeader);
}
void* sqlite_realloc(void* p, int n) {
  auto* q = static_cast<char*>(__libc_realloc(static_cast<char*>(p) - kHeader, static_cast<size_t>(n) + kHeader));
  if (q == nullptr) return nullptr;
  *reinterpret_cast<size_t*>(q) = static_cast<size_t>(n);
  return q + kHeader;
}
int sqlite_size(void* p) {
  return p == nullptr ? 0 : static_cast<int>(*reinterpret_cast<size_t*>(static_cast<char*>(p) - kHeader));
}
int sqlite_roundup(int n) { return (n + 7) & ~7; }
int sqlite_init(void*) { return SQLITE_OK; }
void sqlite_shutdown(void*) {}

// Before SQLite's first use; a library that started it already keeps the sanitizer's allocator.
void use_own_heap_for_sqlite() {
  static const sqlite3_mem_methods methods{sqlite_malloc,  sqlite_free, sqlite_realloc,  sqlite_size,
                                           sqlite_roundup, sqlite_init, sqlite_shutdown, nullptr};
  sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);
}
#else
void use_own_heap_for_sqlite() {}
#endif

struct Databases {
  std::vector<uint8_t> local_template;   // the program's own database, with a few rows to clash with
  std::vector<uint8_t> remote_template;  // an empty snapshot of the same schema, as publishing writes one
  SharedMemoryFile local{"fuzz-snapshot-merge-local"};
  SharedMemoryFile remote{"fuzz-snapshot-merge-remote"};
  std::unique_ptr<lumadrift::sqlite::Connection> merging;  // set up as the sync engine's connection
  std::unique_ptr<lumadrift::sqlite::Connection> watcher;  // sees the merge's commits from outside
  std::string rows_sql;       // the number of rows in every synced table of the local database
  int64_t pristine_rows = 0;  // that number in the pristine copy
};

Databases& databases() {
  static Databases* made = [] {
    use_own_heap_for_sqlite();
    std::string pattern = (fs::temp_directory_path() / "fuzz-snapshot-merge-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a temporary folder");
    const fs::path dir = pattern;
    const fs::path local = dir / "local-template.db";
    const fs::path remote = dir / "remote-template.db";
    {
      const lumadrift::app::Database db = lumadrift::app::Database::open(local.string());
      db.main().with_connection([&](lumadrift::sqlite::Connection& c) {
        auto st = c.prepare("VACUUM INTO ?1");
        st.bind(1, remote.string());
        st.execute();
        c.exec(
            "INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
            "('c1', 'local', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');"
            "INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at) VALUES "
            "('m1', 'c1', 'user', 'hello', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');");
      });
    }
    auto* d = new Databases{file_bytes(local), file_bytes(remote)};
    fs::remove_all(dir);
    d->local.replace(d->local_template);
    d->merging = lumadrift::sqlite::Connection::open(d->local.uri());
    agent_sync::harden_connection(*d->merging);
    d->watcher = lumadrift::sqlite::Connection::open(d->local.uri());
    std::vector<std::string> counts;
    for (const agent_sync::SyncTable& t : agent_sync::sync_tables()) {
      counts.push_back(fmt::format("(SELECT COUNT(*) FROM main.{})", t.name));
    }
    d->rows_sql = fmt::format("SELECT {}", fmt::join(counts, " + "));
    d->pristine_rows = d->merging->query_value<int64_t>(d->rows_sql).value_or(-1);
    return d;
  }();
  return *made;
}

int builder_progress(void* steps) {
  int& left = *static_cast<int*>(steps);
  return --left < 0 ? 1 : 0;
}

// Blocks the statements that reach outside the snapshot file (ATTACH, and VACUUM INTO, which attaches).
int builder_authorizer(void*, int action, const char*, const char*, const char*, const char*) {
  return action == SQLITE_ATTACH || action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

// Runs the input's complete statements one by one on a copy of the empty snapshot; a statement that
// fails is skipped, the rest still run.
void build_remote(std::string_view sql) {
  Databases& d = databases();
  d.remote.replace(d.remote_template);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(d.remote.uri().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    fail("cannot open the snapshot copy");
  }
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 20);
  sqlite3_set_authorizer(db, builder_authorizer, nullptr);
  int steps = kBuilderStepBudget;
  sqlite3_progress_handler(db, 1000, builder_progress, &steps);
  std::string statement;
  size_t at = 0;
  while (at < sql.size() && steps > 0) {
    const size_t end = sql.find('\n', at);
    const size_t stop = end == std::string_view::npos ? sql.size() : end + 1;
    statement.append(sql.substr(at, stop - at));
    at = stop;
    if (statement.find('\0') != std::string::npos) statement.clear();
    if (sqlite3_complete(statement.c_str()) || at == sql.size()) {
      sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr);
      statement.clear();
    }
  }
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
}

int64_t value(lumadrift::sqlite::Connection& conn, const std::string& sql) {
  return conn.query_value<int64_t>(sql).value_or(-1);
}

// What another connection sees as the file's commit count: it moves with every commit of the merge's
// connection, so a refused merge that kept something shows.
int64_t commits_seen(lumadrift::sqlite::Connection& watcher) { return value(watcher, "PRAGMA data_version"); }

void check_after(lumadrift::sqlite::Connection& conn) {
  if (!conn.in_autocommit()) fail("a transaction was left open");
  if (value(conn, "SELECT COUNT(*) FROM pragma_database_list WHERE name = 'remote_db'") != 0) {
    fail("the snapshot stayed attached");
  }
  if (value(conn, "SELECT COUNT(*) FROM pragma_foreign_key_check") != 0) fail("a row points at a missing parent");
  for (const agent_sync::SyncTable& t : agent_sync::sync_tables()) {
    if (!t.file_references) continue;
    const auto columns = agent_sync::table_columns(conn, t.name);
    const bool path = std::find(columns.begin(), columns.end(), "storage_path") != columns.end();
    const bool hash = std::find(columns.begin(), columns.end(), "content_hash") != columns.end();
    const std::string check = agent_sync::file_reference_check("m", path, hash);
    if (check.empty()) continue;
    if (value(conn, fmt::format("SELECT COUNT(*) FROM main.{} m WHERE NOT ({})", t.name, check)) != 0) {
      fail(fmt::format("{} holds a file reference in a foreign form", t.name));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Databases& d = databases();
  const std::span<const uint8_t> rest(data + 1, size - 1);
  if (data[0] & 1) {
    build_remote(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
  } else {
    d.remote.replace(rest);
  }
  if (data[0] & 2) d.remote.clear_wal_mode();
  d.local.replace(d.local_template);
  const std::string remote_readonly = d.remote.uri() + "&mode=ro";
  lumadrift::sqlite::Connection& conn = *d.merging;
  // The kept connection must see the pristine copy, not what its cache held of the last input.
  if (conn.query_value<int64_t>(d.rows_sql).value_or(-1) != d.pristine_rows) {
    fail("the local database did not start from its pristine copy");
  }
  try {
    auto remote = agent_sync::open_snapshot_readonly(remote_readonly);
    agent_sync::plan_sync(conn, *remote);
  } catch (const lumadrift::Error&) {
    // A snapshot that cannot be opened or read is refused by name.
  }
  const int64_t before = commits_seen(*d.watcher);
  bool refused = false;
  try {
    agent_sync::merge_remote_uri(conn, remote_readonly, agent_sync::sync_tables());
  } catch (const lumadrift::Error&) {
    // A damaged or foreign snapshot is refused by name, and nothing of it is kept.
    refused = true;
  }
  check_after(conn);
  if (refused && commits_seen(*d.watcher) != before) fail("a refused merge changed the database");
  return 0;
}
