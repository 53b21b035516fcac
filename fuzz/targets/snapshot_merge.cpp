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
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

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

struct Files {
  fs::path dir;
  fs::path local_template;   // the program's own database, with a few rows to clash with
  fs::path remote_template;  // an empty snapshot of the same schema, as publishing writes one
  fs::path local;
  fs::path remote;
};

const Files& files() {
  static const Files made = [] {
    std::string pattern = (fs::temp_directory_path() / "fuzz-snapshot-merge-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a temporary folder");
    Files f{pattern, {}, {}, {}, {}};
    f.local_template = f.dir / "local-template.db";
    f.remote_template = f.dir / "remote-template.db";
    f.local = f.dir / "data.db";
    f.remote = f.dir / "snapshot.db";
    {
      const lumadrift::app::Database db = lumadrift::app::Database::open(f.local_template.string());
      db.main().with_connection([&](lumadrift::sqlite::Connection& c) {
        auto st = c.prepare("VACUUM INTO ?1");
        st.bind(1, f.remote_template.string());
        st.execute();
        c.exec(
            "INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
            "('c1', 'local', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');"
            "INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at) VALUES "
            "('m1', 'c1', 'user', 'hello', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');");
      });
    }
    std::atexit([] { fs::remove_all(files().dir); });
    return f;
  }();
  return made;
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
  const Files& f = files();
  fs::copy_file(f.remote_template, f.remote, fs::copy_options::overwrite_existing);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(f.remote.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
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

void write_remote(std::string_view bytes) {
  std::ofstream out(files().remote, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write the snapshot");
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
  const Files& f = files();
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    build_remote(rest);
  } else {
    write_remote(rest);
  }
  if (data[0] & 2) agent_sync::clear_wal_mode(f.remote);
  fs::copy_file(f.local_template, f.local, fs::copy_options::overwrite_existing);
  auto conn = lumadrift::sqlite::Connection::open(f.local.string());
  agent_sync::harden_connection(*conn);
  try {
    auto remote = agent_sync::open_snapshot_readonly(f.remote);
    agent_sync::plan_sync(*conn, *remote);
  } catch (const lumadrift::Error&) {
    // A snapshot that cannot be opened or read is refused by name.
  }
  auto watcher = lumadrift::sqlite::Connection::open(f.local.string());
  const int64_t before = commits_seen(*watcher);
  bool refused = false;
  try {
    agent_sync::merge_remote(*conn, f.remote, agent_sync::sync_tables());
  } catch (const lumadrift::Error&) {
    // A damaged or foreign snapshot is refused by name, and nothing of it is kept.
    refused = true;
  }
  check_after(*conn);
  if (refused && commits_seen(*watcher) != before) fail("a refused merge changed the database");
  return 0;
}
