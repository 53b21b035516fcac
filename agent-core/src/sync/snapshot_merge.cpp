#include "agent-core/src/sync/snapshot_merge.h"

#include <algorithm>
#include <map>
#include <optional>

#include <sqlite3.h>

#include <fmt/format.h>

#include "agent-core/src/schema_version.h"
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

std::vector<ForeignKey> table_foreign_keys(sqlite::Connection& conn, std::string_view table) {
  struct Row {
    int64_t id, seq;
    std::optional<std::string> parent, from, to;
  };
  std::vector<Row> rows;
  auto st = conn.prepare(fmt::format("PRAGMA main.foreign_key_list({})", table));
  while (st.step()) {
    rows.push_back({st.get<int64_t>(0), st.get<int64_t>(1), st.get<std::optional<std::string>>(2),
                    st.get<std::optional<std::string>>(3), st.get<std::optional<std::string>>(4)});
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.id != b.id ? a.id < b.id : a.seq < b.seq; });
  std::vector<ForeignKey> keys;
  std::optional<int64_t> last_id;
  for (const Row& r : rows) {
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
  conn.exec("SAVEPOINT merge_write");
  try {
    const int64_t changed = write();
    conn.exec("RELEASE merge_write");
    return changed;
  } catch (const sqlite::SqliteError& e) {
    conn.exec("ROLLBACK TO merge_write");
    conn.exec("RELEASE merge_write");
    if (e.primary_code() != SQLITE_CONSTRAINT) throw;
    if (failure != nullptr) *failure = e;
    return std::nullopt;
  } catch (...) {
    conn.exec("ROLLBACK TO merge_write");
    conn.exec("RELEASE merge_write");
    throw;
  }
}

std::optional<TableMerge> merge_table(sqlite::Connection& conn, const SyncTable& t) {
  int64_t present = 0;
  try {
    auto st = conn.prepare(
        "SELECT COUNT(*) FROM remote_db.sqlite_master                      WHERE type = 'table' AND name = ?1");
    st.bind(1, t.name);
    if (!st.step()) return std::nullopt;
    present = st.get<int64_t>(0);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (present <= 0) return std::nullopt;

  const auto local_columns = table_columns(conn, t.name);
  std::vector<std::string> remote_columns;
  {
    auto st = conn.prepare(fmt::format("SELECT name FROM pragma_table_info('{}') WHERE schema = 'remote_db'", t.name));
    while (st.step()) remote_columns.push_back(st.get<std::string>(0));
  }
  std::vector<std::string> common;
  for (const auto& c : local_columns) {
    if (contains(remote_columns, c)) common.push_back(c);
  }
  if (common.empty()) throw Error::format("table {} has no common columns between local and remote", t.name);
  const std::string column_list = join(common, ", ");

  const auto guards = foreign_key_guards(conn, t.name);
  const std::string filter = t.exchange_filter ? t.exchange_filter("r", "remote_db") : std::string();
  const std::string filter_clause = filter.empty() ? std::string() : fmt::format(" AND ({})", filter);

  std::string check;
  if (t.file_references) {
    check =
        file_reference_check("r", contains(remote_columns, "storage_path"), contains(remote_columns, "content_hash"));
  }
  if (!check.empty()) {
    const int64_t refused =
        count(conn, fmt::format("SELECT COUNT(*) FROM remote_db.{} r WHERE NOT ({}){}", t.name, check, filter_clause));
    if (refused > 0) {
      LD_LOG_WARN(
          "⚠️ [sync] remote snapshot carries rows with malformed file references; refusing them table={} "
          "refused={}",
          t.name, refused);
    }
  }
  if (!guards.empty()) {
    const int64_t orphaned = count(conn, fmt::format("SELECT COUNT(*) FROM remote_db.{} r WHERE NOT ({}){}", t.name,
                                                     join(guards, " AND "), filter_clause));
    if (orphaned > 0) {
      LD_LOG_WARN(
          "⚠️ [sync] remote snapshot carries rows whose FK parents are absent locally; skipping them this "
          "pass table={} orphaned={}",
          t.name, orphaned);
    }
  }

  std::vector<std::string> conditions;
  if (!filter.empty()) conditions.push_back(filter);
  if (!check.empty()) conditions.push_back(check);
  conditions.insert(conditions.end(), guards.begin(), guards.end());
  const std::string select = fmt::format("SELECT {} FROM remote_db.{} r", column_list, t.name);

  // The statement over every remote row, or (with `one_row`) over the remote row whose rowid is ?1.
  const auto statement_for = [&](bool one_row) {
    std::vector<std::string> all = conditions;
    if (one_row) all.push_back("r.rowid = ?1");
    const std::string joined = join(all, " AND ");
    const std::string and_clause = all.empty() ? std::string() : fmt::format(" AND ({})", joined);
    const std::string where_clause = all.empty() ? std::string() : fmt::format(" WHERE ({})", joined);
    if (!t.mutable_rows) {
      return fmt::format("INSERT OR IGNORE INTO main.{} ({}) {}{}", t.name, column_list, select, where_clause);
    }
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
  };

  const std::string join_count = fmt::format("SELECT COUNT(*) FROM main.{} m JOIN remote_db.{} r ON r.{} = m.{}",
                                             t.name, t.name, t.primary_key, t.primary_key);
  const int64_t before = count(conn, join_count);
  int64_t changed = 0;
  uint64_t held_back = 0;
  std::vector<HeldBackRow> held_rows;
  if (auto whole = in_savepoint(conn, [&] { return conn.prepare(statement_for(false)).execute(); })) {
    changed = *whole;
  } else {
    // Some remote row breaks a uniqueness rule locally (a rename onto a name another local row holds):
    // that row is held back and the rest of the table still merges. Rows go one at a time, and round
    // again while any went in, so that a swap of names between two rows lands whatever their order.
    std::vector<int64_t> pending;
    {
      auto st = conn.prepare(fmt::format("SELECT r.rowid FROM remote_db.{} r ORDER BY r.rowid", t.name));
      while (st.step()) pending.push_back(st.get<int64_t>(0));
    }
    const std::string one = statement_for(true);
    std::map<int64_t, sqlite::SqliteError> why;
    for (;;) {
      std::vector<int64_t> clashed;
      for (const int64_t rowid : pending) {
        std::optional<sqlite::SqliteError> failure;
        auto n = in_savepoint(
            conn,
            [&] {
              auto st = conn.prepare(one);
              st.bind(1, rowid);
              return st.execute();
            },
            &failure);
        if (n) {
          changed += *n;
        } else {
          clashed.push_back(rowid);
          if (failure) why.insert_or_assign(rowid, std::move(*failure));
        }
      }
      const bool progress = clashed.size() < pending.size();
      pending = std::move(clashed);
      if (!progress || pending.empty()) break;
    }
    held_back = pending.size();
    const std::vector<std::string> label_columns =
        t.natural_key ? natural_key_columns(*t.natural_key) : std::vector<std::string>{std::string(t.primary_key)};
    std::vector<std::string> label_parts;
    for (const auto& c : label_columns) label_parts.push_back(fmt::format("COALESCE(CAST(r.{} AS TEXT), '')", c));
    // A text primary key may be NULL in SQLite: such a row is described by an empty key, not refused
    // along with the whole merge.
    auto describe =
        conn.prepare(fmt::format("SELECT COALESCE(CAST(r.{} AS TEXT), ''), {} FROM remote_db.{} r WHERE r.rowid = ?1",
                                 t.primary_key, join(label_parts, " || ', ' || "), t.name));
    for (const int64_t rowid : pending) {
      if (held_rows.size() >= kHeldBackRowsShown) break;
      describe.reset();
      describe.bind(1, rowid);
      if (!describe.step()) continue;
      HeldBackRow row{
          std::string(t.name), describe.get<std::string>(0), describe.get<std::string>(1), "constraint", {}};
      if (auto it = why.find(rowid); it != why.end()) {
        const int code = it->second.extended_code();
        if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY) row.reason = "name-taken";
        row.detail = it->second.message();
      }
      held_rows.push_back(std::move(row));
    }
    LD_LOG_WARN(
        "⚠️ [sync] remote rows clash with a unique key a local row holds; the local rows keep it and these "
        "rows wait table={} held_back={}",
        t.name, held_back);
  }
  const int64_t after = count(conn, join_count);
  const int64_t inserted = std::max<int64_t>(0, after - before);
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
  std::vector<std::string> guards;
  for (const ForeignKey& fk : table_foreign_keys(conn, table)) {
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
    for (const SyncTable& t : tables) {
      if (auto entry = merge_table(conn, t)) report.push_back(*entry);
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
