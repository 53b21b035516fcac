#include "app/src/db/schema/schema_dump.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "platform/sqlite/connection.h"

namespace lumadrift::app {

namespace {

// Whitespace is only remembered, then written before the next character if needed, so none leads
// or trails. "t (\n  id TEXT,\n  n TEXT\n)" becomes "t (id TEXT, n TEXT)". The result is for
// comparing, not running: a line comment in the SQL would swallow the rest.
std::string collapse_ws(std::string_view sql) {
  std::string out;
  bool space = false;
  for (char c : sql) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      space = true;
      continue;
    }
    if (space && !out.empty() && out.back() != '(' && c != ')' && c != ',') out += ' ';
    space = false;
    out += c;
  }
  return out;
}

std::string text_or_null(const sqlite::Statement& st, int i) { return st.is_null(i) ? "NULL" : st.get<std::string>(i); }

}  // namespace

std::string dump_schema(sqlite::Connection& db, SchemaDumpMode mode) {
  struct Object {
    std::string type, name, table, sql;
  };
  std::vector<Object> objects;
  {
    // The filter drops SQLite's own objects, including automatic indexes, which are listed below
    // as constraints.
    auto st = db.prepare(
        "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name");
    while (st.step()) {
      objects.push_back({st.get<std::string>(0), st.get<std::string>(1), st.get<std::string>(2),
                         st.is_null(3) ? std::string() : st.get<std::string>(3)});
    }
  }
  std::string out = fmt::format("user_version {}\n", db.query_value<int64_t>("PRAGMA user_version").value_or(0));
  for (const auto& o : objects) {
    out += fmt::format("{} {}\n", o.type, o.name);
    const bool virtual_table = o.sql.rfind("CREATE VIRTUAL TABLE", 0) == 0;
    if (mode == SchemaDumpMode::Exact || virtual_table || o.type == "trigger" ||
        (o.type == "index" && !o.sql.empty())) {
      if (!o.sql.empty()) out += "  sql " + collapse_ws(o.sql) + "\n";
    }
    if (o.type != "table") continue;
    std::vector<std::string> columns;
    {
      auto st = db.prepare(fmt::format("PRAGMA table_info(\"{}\")", o.name));
      while (st.step()) {
        const std::string column =
            fmt::format("{} {} notnull={} default={} pk={}", st.get<std::string>(1), st.get<std::string>(2),
                        st.get<int64_t>(3), text_or_null(st, 4), st.get<int64_t>(5));
        columns.push_back(mode == SchemaDumpMode::Exact ? fmt::format("{} {}", st.get<int64_t>(0), column) : column);
      }
    }
    // ALTER TABLE appends columns at the end, so Shape mode sorts them to hide the position.
    if (mode == SchemaDumpMode::Shape) std::sort(columns.begin(), columns.end());
    for (const auto& c : columns) out += "  column " + c + "\n";
    {
      auto st = db.prepare(fmt::format("PRAGMA foreign_key_list(\"{}\")", o.name));
      std::vector<std::string> keys;
      while (st.step()) {
        // The target column is NULL when the key refers to the parent's primary key without naming
        // it.
        keys.push_back(fmt::format("{} -> {}({}) on_update={} on_delete={}", st.get<std::string>(3),
                                   st.get<std::string>(2), text_or_null(st, 4), st.get<std::string>(5),
                                   st.get<std::string>(6)));
      }
      std::sort(keys.begin(), keys.end());
      for (const auto& k : keys) out += "  foreign_key " + k + "\n";
    }
    {
      // Automatic indexes of UNIQUE and PRIMARY KEY constraints, by their columns.
      auto st = db.prepare(fmt::format("PRAGMA index_list(\"{}\")", o.name));
      std::vector<std::string> uniques;
      while (st.step()) {
        if (st.get<std::string>(3) == "c") continue;  // created by CREATE INDEX: listed on its own
        auto cols = db.prepare(fmt::format("PRAGMA index_info(\"{}\")", st.get<std::string>(1)));
        std::string names;
        // Columns stay in key order, since (a,b) and (b,a) are different indexes. The link table
        // assistant_tools gives "u unique=1 (assistant_id,tool_id)".
        while (cols.step()) {
          if (!names.empty()) names += ',';
          names += text_or_null(cols, 2);
        }
        uniques.push_back(fmt::format("{} unique={} ({})", st.get<std::string>(3), st.get<int64_t>(2), names));
      }
      std::sort(uniques.begin(), uniques.end());
      for (const auto& u : uniques) out += "  constraint " + u + "\n";
    }
  }
  return out;
}

}  // namespace lumadrift::app
