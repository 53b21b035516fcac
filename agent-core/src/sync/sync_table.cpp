/*
 * Holds the fixed list of tables that take part in sync and builds the SQL conditions that decide
 * which of their rows are exchanged or well formed. A condition is returned as text for a caller
 * to place in its own query, with the row's alias and, where needed, the schema filled in. Those
 * names go into the SQL as they are, without quoting, so they must be plain identifiers chosen by
 * code. validate_registry compares the list with a live database and throws at the first mismatch.
 */
#include "agent-core/src/sync/sync_table.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "platform/base/ascii.h"
#include "platform/base/error.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::agent::sync {

namespace {

std::string skills_filter(std::string_view alias, std::string_view schema) {
  return skills_exchange_filter(alias, schema);
}
std::string assistant_skills_filter(std::string_view alias, std::string_view schema) {
  return assistant_skills_exchange_filter(alias, schema);
}

// The storage path check shared by the two tables that name stored files; mirrors the app's own
// storage-path rule ("files/<name>" or "fetch/<name>", one plain name).
std::string storage_path_check(std::string_view alias) {
  // SQLite columns can hold values of other types, so the type is tested first; NULL fails there
  // too. 'files/a.png' passes, while 'files/', 'files/a/b' and 'files/..' do not. The cast to BLOB
  // makes instr search bytes, because SQLite's length() stops counting at a NUL character.
  return fmt::format(
      "(typeof({0}.storage_path) = 'text' AND substr({0}.storage_path, 1, 6) IN ('files/', 'fetch/') "
      "AND length({0}.storage_path) > 6 AND instr(substr({0}.storage_path, 7), '/') = 0 "
      "AND substr({0}.storage_path, 7) NOT IN ('.', '..') "
      "AND instr(CAST({0}.storage_path AS BLOB), x'00') = 0)",
      alias);
}

std::string content_hash_check(std::string_view alias) {
  // NULL passes here, unlike in the path check. GLOB is case-sensitive, so a hash with upper-case
  // hex digits is refused.
  return fmt::format(
      "({0}.content_hash IS NULL OR (typeof({0}.content_hash) = 'text' AND length({0}.content_hash) = 64 "
      "AND {0}.content_hash NOT GLOB '*[^0-9a-f]*'))",
      alias);
}

// A natural key is a comma-separated column list that natural_key_columns splits. Only settings
// and conversation_settings have a primary key not called "id", and only the two skill tables
// carry a filter. The array size must follow the rows: with too few, the rest would be empty
// entries that still compile.
constexpr std::array<SyncTable, 26> kTables{{
    {"conversations", "id", std::nullopt, nullptr, true, false},
    {"users", "id", "username", nullptr, true, false},
    {"providers", "id", std::nullopt, nullptr, true, false},
    {"models", "id", std::nullopt, nullptr, true, false},
    {"model_parameter_presets", "id", "name", nullptr, true, false},
    {"assistants", "id", std::nullopt, nullptr, true, false},
    {"tools", "id", std::nullopt, nullptr, true, false},
    {"skills", "id", "name, source", skills_filter, true, false},
    {"prompts", "id", std::nullopt, nullptr, true, false},
    {"settings", "key", std::nullopt, nullptr, true, false},
    {"fetch_results", "id", std::nullopt, nullptr, true, true},
    {"files", "id", std::nullopt, nullptr, true, true},
    {"messages", "id", std::nullopt, nullptr, true, false},
    {"search_results", "id", std::nullopt, nullptr, true, false},
    {"search_decisions", "id", std::nullopt, nullptr, true, false},
    {"thinking_steps", "id", std::nullopt, nullptr, true, false},
    {"tool_calls", "id", std::nullopt, nullptr, true, false},
    {"code_executions", "id", std::nullopt, nullptr, true, false},
    {"compactions", "id", std::nullopt, nullptr, true, false},
    {"content_blocks", "id", std::nullopt, nullptr, true, false},
    {"message_attachments", "id", "message_id, attachment_id", nullptr, true, false},
    {"message_contexts", "id", "message_id, context_type, context_id", nullptr, true, false},
    {"assistant_tools", "id", "assistant_id, tool_id", nullptr, true, false},
    {"assistant_skills", "id", "assistant_id, skill_id", assistant_skills_filter, true, false},
    {"conversation_settings", "conversation_id", std::nullopt, nullptr, true, false},
    {"conversation_participants", "id", "conversation_id, participant_type, participant_id", nullptr, true, false},
}};

std::string quoted_list(const std::vector<std::string>& columns) {
  std::string out = "[";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("\"{}\"", columns[i]);
  }
  return out + "]";
}

// The match is case-sensitive although SQLite's own column names are not, so a column declared as
// "Updated_At" counts as missing.
bool contains(const std::vector<std::string>& columns, std::string_view name) {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

}  // namespace

std::span<const SyncTable> sync_tables() { return kTables; }

// Both skill filters take the list from here, so a skill and its links to assistants are held back
// or exchanged by the same rule.
std::string synced_skill_sources_sql() { return "'user', 'builtin'"; }

std::string skills_exchange_filter(std::string_view alias, std::string_view /*schema*/) {
  return fmt::format("{}.source IN ({})", alias, synced_skill_sources_sql());
}

std::string assistant_skills_exchange_filter(std::string_view alias, std::string_view schema) {
  // The link row has no source of its own, so its skill is looked up in the given schema. A link
  // whose skill is absent there is left out as well.
  return fmt::format("EXISTS (SELECT 1 FROM {}.skills s WHERE s.id = {}.skill_id AND s.source IN ({}))", schema, alias,
                     synced_skill_sources_sql());
}

std::string file_reference_check(std::string_view alias, bool has_storage_path, bool has_content_hash) {
  if (has_storage_path && has_content_hash) {
    return fmt::format("{} AND {}", storage_path_check(alias), content_hash_check(alias));
  }
  if (has_storage_path) return storage_path_check(alias);
  if (has_content_hash) return content_hash_check(alias);
  // With neither column there is nothing to check; the empty text is not a valid SQL condition, so
  // a caller has to test for it.
  return {};
}

std::vector<std::string> table_columns(sqlite::Connection& conn, std::string_view table) {
  std::vector<std::string> columns;
  auto st = conn.prepare(fmt::format("PRAGMA table_info({})", table));
  while (st.step()) columns.push_back(st.get<std::string>(1));
  if (columns.empty()) throw Error::format("table {} has no columns (missing?)", table);
  return columns;
}

void validate_registry(sqlite::Connection& conn, std::span<const SyncTable> tables) {
  for (const SyncTable& t : tables) {
    const auto columns =
        with_context(fmt::format("registry validation: table {}", t.name), [&] { return table_columns(conn, t.name); });
    if (!contains(columns, t.primary_key)) {
      throw Error::format("table {} lacks primary-key column {} (has {})", t.name, t.primary_key, quoted_list(columns));
    }
    // row_watermark reads updated_at and silently skips a table whose query fails, so without this
    // check a missing column would go unnoticed there.
    if (t.mutable_rows && !contains(columns, "updated_at")) {
      throw Error::format("mutable table {} lacks updated_at (has {})", t.name, quoted_list(columns));
    }
  }
}

std::vector<std::string> natural_key_columns(std::string_view natural_key) {
  std::vector<std::string> out;
  size_t start = 0;
  // With "name, source" the pieces are "name" and, once trimmed, "source"; start then becomes 13,
  // past the size of 12, and the loop ends. Because of <=, an empty text yields one empty name and
  // a trailing comma adds one.
  while (start <= natural_key.size()) {
    size_t comma = natural_key.find(',', start);
    if (comma == std::string_view::npos) comma = natural_key.size();
    out.emplace_back(trim(natural_key.substr(start, comma - start), " \t"));
    start = comma + 1;
  }
  return out;
}

}  // namespace lumadrift::agent::sync
