#include "agent-core/src/sync/snapshot_merge.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include <sqlite3.h>

#include <fmt/format.h>

#include "agent-core/src/sync/schema_version.h"
#include "agent-core/src/sync/snapshot_file.h"
#include "platform/base/error.h"
#include "platform/log/logger.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/error.h"

namespace lumadrift::agent::sync {

namespace {

struct ForeignKey {
  std::string parent;
  std::vector<std::pair<std::string, std::string>> pairs;  // (child column, parent column)
};

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

bool contains(const std::vector<std::string>& columns, std::string_view name) {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

struct ForeignKeyRow {
  int64_t id, seq;
  std::optional<std::string> parent, from, to;
};

// A table's foreign keys from the rows of "PRAGMA foreign_key_list", grouped by key id.
std::vector<ForeignKey> group_foreign_keys(std::vector<ForeignKeyRow> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const ForeignKeyRow& a, const ForeignKeyRow& b) {
    return a.id != b.id ? a.id < b.id : a.seq < b.seq;
  });
  std::vector<ForeignKey> keys;
  std::optional<int64_t> last_id;
  for (const ForeignKeyRow& r : rows) {
    if (!r.parent || !r.to) continue;
    const std::string from = r.from.value_or("");
    if (!keys.empty() && last_id && *last_id == r.id) {
      keys.back().pairs.emplace_back(from, *r.to);
    } else {
      keys.push_back({*r.parent, {{from, *r.to}}});
    }
    last_id = r.id;
  }
  return keys;
}

std::vector<ForeignKey> table_foreign_keys(sqlite::Connection& conn, std::string_view table) {
  std::vector<ForeignKeyRow> rows;
  auto st = conn.prepare(fmt::format("PRAGMA main.foreign_key_list({})", table));
  while (st.step()) {
    rows.push_back({st.get<int64_t>(0), st.get<int64_t>(1), st.get<std::optional<std::string>>(2),
                    st.get<std::optional<std::string>>(3), st.get<std::optional<std::string>>(4)});
  }
  return group_foreign_keys(std::move(rows));
}

std::vector<std::string> guards_of(const std::vector<ForeignKey>& keys) {
  std::vector<std::string> guards;
  for (const ForeignKey& fk : keys) {
    if (fk.pairs.empty()) continue;
    std::vector<std::string> nulls, matches;
    for (const auto& [child, parent] : fk.pairs) {
      nulls.push_back(fmt::format("r.{} IS NULL", child));
      matches.push_back(fmt::format("p.{} = r.{}", parent, child));
    }
    guards.push_back(fmt::format("({} OR EXISTS (SELECT 1 FROM main.{} p WHERE {}))", join(nulls, " OR "), fk.parent,
                                 join(matches, " AND ")));
  }
  return guards;
}

int64_t count(sqlite::Connection& conn, const std::string& sql) {
  auto st = conn.prepare(sql);
  return st.step() ? st.get<int64_t>(0) : 0;
}

void check_schema_versions(sqlite::Connection& conn) {
  const auto local = read_schema_version(conn);
  std::optional<int64_t> remote;
  try {
    auto st = conn.prepare("SELECT value FROM remote_db.meta WHERE key = ?1");
    st.bind(1, "schema_version");
    if (st.step() && !st.is_null(0)) remote = parse_signed_decimal(st.get<std::string>(0));
  } catch (const std::exception&) {
    // No meta table in the snapshot: nothing to compare.
  }
  if (remote && local && *remote != *local) {
    LD_LOG_WARN(
        "⚠️ [sync] merging snapshot written under a different canonical schema version; columns absent on either "
        "side are not exchanged local_schema_version={} remote_schema_version={}",
        *local, *remote);
  }
}

// Runs `write` inside a savepoint of the merge's transaction. A uniqueness or other constraint
// failure undoes just that write and gives nullopt; any other error is thrown.
// `failure`, when given, receives the constraint error.
template <typename Write>
std::optional<int64_t> in_savepoint(sqlite::Connection& conn, Write write,
                                    std::optional<sqlite::SqliteError>* failure = nullptr) {
  conn.cached("SAVEPOINT merge_write").execute();
  try {
    const int64_t changed = write();
    conn.cached("RELEASE merge_write").execute();
    return changed;
  } catch (const sqlite::SqliteError& e) {
    conn.cached("ROLLBACK TO merge_write").execute();
    conn.cached("RELEASE merge_write").execute();
    if (e.primary_code() != SQLITE_CONSTRAINT) throw;
    if (failure != nullptr) *failure = e;
    return std::nullopt;
  } catch (...) {
    conn.cached("ROLLBACK TO merge_write").execute();
    conn.cached("RELEASE merge_write").execute();
    throw;
  }
}

// What the merge needs of both schemas, read once per merge rather than once per table: which
// registry tables the snapshot has and which of them hold rows, and for those the columns on either
// side and the local foreign keys. Most tables of a snapshot may be empty, and an empty table needs
// none of the statements of a merge.
struct Schemas {
  std::set<std::string, std::less<>> remote_tables;                             // registry tables the snapshot has
  std::set<std::string, std::less<>> remote_filled;                             // those with at least one row
  std::map<std::string, std::vector<std::string>, std::less<>> local_columns;   // of the filled ones
  std::map<std::string, std::vector<std::string>, std::less<>> remote_columns;  // of the filled ones
  std::map<std::string, std::vector<ForeignKeyRow>, std::less<>> local_keys;    // of the filled ones
};

// "?1, ?2, ..." for `n` values.
std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 1; i <= n; ++i) out += fmt::format("{}?{}", i > 1 ? ", " : "", i);
  return out;
}

void bind_names(sqlite::Statement& st, const std::vector<std::string_view>& names) {
  for (size_t i = 0; i < names.size(); ++i) st.bind(static_cast<int>(i + 1), names[i]);
}

// Each row of `sql` (whose first column is a table name, its second a column name) as a column of
// that table, in the order given.
void read_columns(sqlite::Connection& conn, const std::string& sql, const std::vector<std::string_view>& names,
                  std::map<std::string, std::vector<std::string>, std::less<>>& into) {
  auto st = conn.prepare(sql);
  bind_names(st, names);
  while (st.step()) into[st.get<std::string>(0)].push_back(st.get<std::string>(1));
}

Schemas read_schemas(sqlite::Connection& conn, std::span<const SyncTable> tables) {
  Schemas s;
  std::vector<std::string_view> names;
  for (const SyncTable& t : tables) names.push_back(t.name);
  if (names.empty()) return s;
  try {
    auto st = conn.prepare(fmt::format("SELECT name FROM remote_db.sqlite_master WHERE type = 'table' AND name IN ({})",
                                       placeholders(names.size())));
    bind_names(st, names);
    while (st.step()) s.remote_tables.insert(st.get<std::string>(0));
  } catch (const std::exception&) {
    // A snapshot whose schema cannot be read has none of the tables.
    return s;
  }
  std::vector<std::string> probes;
  for (size_t i = 0; i < tables.size(); ++i) {
    if (s.remote_tables.contains(tables[i].name)) {
      probes.push_back(fmt::format("SELECT {} WHERE EXISTS (SELECT 1 FROM remote_db.{})", i, tables[i].name));
    }
  }
  if (probes.empty()) return s;
  std::vector<std::string_view> filled;
  {
    auto st = conn.prepare(join(probes, " UNION ALL "));
    while (st.step()) {
      const auto i = st.get<int64_t>(0);
      if (i < 0 || static_cast<size_t>(i) >= tables.size()) continue;
      s.remote_filled.emplace(tables[i].name);
      filled.push_back(tables[i].name);
    }
  }
  if (filled.empty()) return s;
  const std::string in_filled = placeholders(filled.size());
  read_columns(conn,
               fmt::format("SELECT m.name, p.name FROM remote_db.sqlite_master m "
                           "JOIN pragma_table_info(m.name, 'remote_db') p "
                           "WHERE m.type = 'table' AND m.name IN ({}) ORDER BY m.name, p.cid",
                           in_filled),
               filled, s.remote_columns);
  read_columns(conn,
               fmt::format("SELECT m.name, p.name FROM main.sqlite_master m JOIN pragma_table_info(m.name, 'main') p "
                           "WHERE m.type = 'table' AND m.name IN ({}) ORDER BY m.name, p.cid",
                           in_filled),
               filled, s.local_columns);
  auto st = conn.prepare(
      fmt::format("SELECT m.name, f.id, f.seq, f.\"table\", f.\"from\", f.\"to\" FROM main.sqlite_master m "
                  "JOIN pragma_foreign_key_list(m.name, 'main') f WHERE m.type = 'table' AND m.name IN ({})",
                  in_filled));
  bind_names(st, filled);
  while (st.step()) {
    s.local_keys[st.get<std::string>(0)].push_back(
        {st.get<int64_t>(1), st.get<int64_t>(2), st.get<std::optional<std::string>>(3),
         st.get<std::optional<std::string>>(4), st.get<std::optional<std::string>>(5)});
  }
  return s;
}

// The local columns the snapshot has too, in local order.
std::vector<std::string> common_columns(const SyncTable& t, const Schemas& schemas,
                                        const std::vector<std::string>& remote_columns) {
  const auto local_entry = schemas.local_columns.find(t.name);
  if (local_entry == schemas.local_columns.end()) throw Error::format("table {} has no columns (missing?)", t.name);
  std::vector<std::string> common;
  for (const auto& c : local_entry->second) {
    if (contains(remote_columns, c)) common.push_back(c);
  }
  if (common.empty()) throw Error::format("table {} has no common columns between local and remote", t.name);
  return common;
}

// How many remote rows fail `condition` among those the exchange filter lets through.
int64_t count_failing(sqlite::Connection& conn, const SyncTable& t, const std::string& condition,
                      const std::string& filter_clause) {
  return count(conn,
               fmt::format("SELECT COUNT(*) FROM remote_db.{} r WHERE NOT ({}){}", t.name, condition, filter_clause));
}

// The rows a merge leaves out, and why, for the log.
void warn_of_left_out_rows(sqlite::Connection& conn, const SyncTable& t, const std::string& check,
                           const std::vector<std::string>& guards, const std::string& filter_clause) {
  if (!check.empty()) {
    if (const int64_t refused = count_failing(conn, t, check, filter_clause); refused > 0) {
      LD_LOG_WARN(
          "⚠️ [sync] remote snapshot carries rows with malformed file references; refusing them table={} "
          "refused={}",
          t.name, refused);
    }
  }
  if (!guards.empty()) {
    if (const int64_t orphaned = count_failing(conn, t, join(guards, " AND "), filter_clause); orphaned > 0) {
      LD_LOG_WARN(
          "⚠️ [sync] remote snapshot carries rows whose FK parents are absent locally; skipping them this "
          "pass table={} orphaned={}",
          t.name, orphaned);
    }
  }
}

// The statements that copy one table's remote rows into the local one.
struct MergeStatements {
  const SyncTable& t;
  std::vector<std::string> common;
  std::string column_list;
  std::vector<std::string> conditions;  // which remote rows may come in

  // The statement over every remote row, or (with `one_row`) over the remote row whose rowid is ?1.
  std::string insert(bool one_row) const {
    std::vector<std::string> all = conditions;
    if (one_row) all.push_back("r.rowid = ?1");
    const std::string joined = join(all, " AND ");
    const std::string select = fmt::format("SELECT {} FROM remote_db.{} r", column_list, t.name);
    if (!t.mutable_rows) {
      const std::string where_clause = all.empty() ? std::string() : fmt::format(" WHERE ({})", joined);
      return fmt::format("INSERT OR IGNORE INTO main.{} ({}) {}{}", t.name, column_list, select, where_clause);
    }
    const std::string and_clause = all.empty() ? std::string() : fmt::format(" AND ({})", joined);
    std::vector<std::string> assignments;
    for (const auto& c : common) {
      if (c != t.primary_key) assignments.push_back(fmt::format("{} = excluded.{}", c, c));
    }
    const std::string natural =
        t.natural_key ? fmt::format(" ON CONFLICT({}) DO NOTHING", *t.natural_key) : std::string();
    if (assignments.empty()) {
      // Only the key in common: nothing to update, so a known key is simply kept.
      return fmt::format("INSERT INTO main.{} ({}) {} WHERE true{} ON CONFLICT({}) DO NOTHING{}", t.name, column_list,
                         select, and_clause, t.primary_key, natural);
    }
    return fmt::format(
        "INSERT INTO main.{} ({}) {} WHERE true{} ON CONFLICT({}) DO UPDATE SET {} WHERE "
        "COALESCE(julianday(excluded.updated_at), 0.0) > COALESCE(julianday(main.{}.updated_at), 0.0){}",
        t.name, column_list, select, and_clause, t.primary_key, join(assignments, ", "), t.name, natural);
  }
};

MergeStatements merge_statements(sqlite::Connection& conn, const SyncTable& t, const Schemas& schemas) {
  const auto remote_entry = schemas.remote_columns.find(t.name);
  const std::vector<std::string> remote_columns =
      remote_entry == schemas.remote_columns.end() ? std::vector<std::string>{} : remote_entry->second;
  MergeStatements statements{t, common_columns(t, schemas, remote_columns), {}, {}};
  statements.column_list = join(statements.common, ", ");

  const auto keys = schemas.local_keys.find(t.name);
  const auto guards =
      keys == schemas.local_keys.end() ? std::vector<std::string>{} : guards_of(group_foreign_keys(keys->second));
  const std::string filter = t.exchange_filter ? t.exchange_filter("r", "remote_db") : std::string();
  const std::string filter_clause = filter.empty() ? std::string() : fmt::format(" AND ({})", filter);
  std::string check;
  if (t.file_references) {
    check =
        file_reference_check("r", contains(remote_columns, "storage_path"), contains(remote_columns, "content_hash"));
  }
  warn_of_left_out_rows(conn, t, check, guards, filter_clause);

  if (!filter.empty()) statements.conditions.push_back(filter);
  if (!check.empty()) statements.conditions.push_back(check);
  statements.conditions.insert(statements.conditions.end(), guards.begin(), guards.end());
  return statements;
}

// What a row-by-row merge changed and which rows it could not bring in.
struct RowByRow {
  int64_t changed = 0;
  std::vector<int64_t> held;                   // remote rowids
  std::map<int64_t, sqlite::SqliteError> why;  // the constraint each held row broke, when known
};

// Some remote row breaks a uniqueness rule locally (a rename onto a name another local row holds):
// that row is held back and the rest of the table still merges. Rows go one at a time, and round
// again while any went in, so that a swap of names between two rows lands whatever their order.
RowByRow merge_row_by_row(sqlite::Connection& conn, const SyncTable& t, const MergeStatements& statements) {
  RowByRow out;
  {
    auto st = conn.prepare(fmt::format("SELECT r.rowid FROM remote_db.{} r ORDER BY r.rowid", t.name));
    while (st.step()) out.held.push_back(st.get<int64_t>(0));
  }
  auto one = conn.prepare(statements.insert(true));
  for (;;) {
    std::vector<int64_t> clashed;
    for (const int64_t rowid : out.held) {
      std::optional<sqlite::SqliteError> failure;
      auto n = in_savepoint(
          conn,
          [&] {
            one.reset();
            one.bind(1, rowid);
            return one.execute();
          },
          &failure);
      if (n) {
        out.changed += *n;
      } else {
        clashed.push_back(rowid);
        if (failure) out.why.insert_or_assign(rowid, std::move(*failure));
      }
    }
    const bool progress = clashed.size() < out.held.size();
    out.held = std::move(clashed);
    if (!progress || out.held.empty()) break;
  }
  return out;
}

// The first rows held back, each by its key and its natural key's values, for the user to see.
std::vector<HeldBackRow> describe_held_rows(sqlite::Connection& conn, const SyncTable& t, const RowByRow& merged) {
  const std::vector<std::string> label_columns =
      t.natural_key ? natural_key_columns(*t.natural_key) : std::vector<std::string>{std::string(t.primary_key)};
  std::vector<std::string> label_parts;
  label_parts.reserve(label_columns.size());
  for (const auto& c : label_columns) label_parts.push_back(fmt::format("COALESCE(CAST(r.{} AS TEXT), '')", c));
  // A text primary key may be NULL in SQLite: such a row is described by an empty key, not refused
  // along with the whole merge.
  auto describe =
      conn.prepare(fmt::format("SELECT COALESCE(CAST(r.{} AS TEXT), ''), {} FROM remote_db.{} r WHERE r.rowid = ?1",
                               t.primary_key, join(label_parts, " || ', ' || "), t.name));
  std::vector<HeldBackRow> held_rows;
  for (const int64_t rowid : merged.held) {
    if (held_rows.size() >= kHeldBackRowsShown) break;
    describe.reset();
    describe.bind(1, rowid);
    if (!describe.step()) continue;
    HeldBackRow row{std::string(t.name), describe.get<std::string>(0), describe.get<std::string>(1), "constraint", {}};
    if (auto it = merged.why.find(rowid); it != merged.why.end()) {
      const int code = it->second.extended_code();
      if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY) row.reason = "name-taken";
      row.detail = it->second.message();
    }
    held_rows.push_back(std::move(row));
  }
  return held_rows;
}

std::optional<TableMerge> merge_table(sqlite::Connection& conn, const SyncTable& t, const Schemas& schemas) {
  if (!schemas.remote_tables.contains(t.name)) return std::nullopt;
  if (!schemas.remote_filled.contains(t.name)) return TableMerge{t.name};
  const MergeStatements statements = merge_statements(conn, t, schemas);

  // Rows matched by key before and after tell the inserted rows from the updated ones.
  auto matched = conn.prepare(fmt::format("SELECT COUNT(*) FROM main.{} m JOIN remote_db.{} r ON r.{} = m.{}", t.name,
                                          t.name, t.primary_key, t.primary_key));
  const auto count_matched = [&] {
    const int64_t n = matched.step() ? matched.get<int64_t>(0) : 0;
    matched.reset();
    return n;
  };
  const int64_t before = count_matched();
  int64_t changed = 0;
  uint64_t held_back = 0;
  std::vector<HeldBackRow> held_rows;
  if (auto whole = in_savepoint(conn, [&] { return conn.prepare(statements.insert(false)).execute(); })) {
    changed = *whole;
  } else {
    const RowByRow merged = merge_row_by_row(conn, t, statements);
    changed = merged.changed;
    held_back = merged.held.size();
    held_rows = describe_held_rows(conn, t, merged);
    LD_LOG_WARN(
        "⚠️ [sync] remote rows clash with a unique key a local row holds; the local rows keep it and these "
        "rows wait table={} held_back={}",
        t.name, held_back);
  }
  const int64_t inserted = std::max<int64_t>(0, count_matched() - before);
  const int64_t updated = std::max<int64_t>(0, changed - inserted);
  return TableMerge{t.name, static_cast<uint64_t>(inserted), static_cast<uint64_t>(updated), held_back,
                    std::move(held_rows)};
}

}  // namespace

uint64_t rows_merged(const MergeReport& report) {
  uint64_t total = 0;
  for (const auto& e : report) total += e.inserted + e.updated;
  return total;
}

std::vector<HeldBackRow> held_back_rows(const MergeReport& report) {
  std::vector<HeldBackRow> rows;
  for (const auto& e : report) rows.insert(rows.end(), e.held_rows.begin(), e.held_rows.end());
  return rows;
}

std::vector<std::string> foreign_key_guards(sqlite::Connection& conn, std::string_view table) {
  return guards_of(table_foreign_keys(conn, table));
}

MergeReport merge_remote(sqlite::Connection& conn, const std::filesystem::path& snapshot,
                         std::span<const SyncTable> tables) {
  std::error_code ec;
  if (!std::filesystem::exists(snapshot, ec) || ec) {
    throw Error::format("remote snapshot not found: {}", snapshot.string());
  }
  return merge_remote_uri(conn, readonly_uri(snapshot), tables);
}

MergeReport merge_remote_uri(sqlite::Connection& conn, const std::string& uri, std::span<const SyncTable> tables) {
  with_context("enable foreign_keys", [&] { conn.exec("PRAGMA foreign_keys = ON"); });
  {
    auto st = conn.prepare("ATTACH DATABASE ?1 AS remote_db");
    st.bind(1, uri);
    st.execute();
  }
  auto detach = [&]() noexcept {
    try {
      conn.exec("DETACH DATABASE remote_db");
    } catch (const std::exception&) {
      // A failed detach leaves the name taken; the next attach reports it.
    }
  };
  auto rollback = [&]() noexcept {
    try {
      conn.exec("ROLLBACK");
    } catch (const std::exception&) {
      // Nothing was committed; the transaction ends with the connection at the latest.
    }
  };
  try {
    conn.exec("BEGIN IMMEDIATE");
  } catch (...) {
    detach();
    throw;
  }
  MergeReport report;
  try {
    check_schema_versions(conn);
    const Schemas schemas = read_schemas(conn, tables);
    for (const SyncTable& t : tables) {
      if (auto entry = merge_table(conn, t, schemas)) report.push_back(std::move(*entry));
    }
  } catch (...) {
    rollback();
    detach();
    throw;
  }
  try {
    conn.exec("COMMIT");
  } catch (...) {
    rollback();
    detach();
    throw;
  }
  detach();
  return report;
}

}  // namespace lumadrift::agent::sync
