#pragma once
// The tables that sync exchanges, and how: one registry row per table, walked in order by the merge
// and the row watermark. Tables of the main database that are not listed (meta, the full-text index)
// travel inside the snapshot file only and are never merged.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumadrift::sqlite {
class Connection;
}

namespace lumadrift::agent::sync {

// Renders the SQL predicate that limits which rows of a table are exchanged, for a row alias and a
// schema name ("main", "remote_db").
using ExchangeFilter = std::string (*)(std::string_view alias, std::string_view schema);

struct SyncTable {
  std::string_view name;
  std::string_view primary_key;
  // Comma-and-blank separated columns that identify a row apart from its key ("name, source"); a
  // remote row with a new key whose natural key is taken locally is not inserted.
  std::optional<std::string_view> natural_key;
  ExchangeFilter exchange_filter = nullptr;
  // Rows are updated in place and carry updated_at.
  bool mutable_rows = true;
  // The rows name stored files ("storage_path", "content_hash"): an incoming row must name them in
  // the program's own forms, so that a hostile snapshot cannot plant a path or digest that a later
  // step turns into a file name (see file_reference_check).
  bool file_references = false;
};

// The built-in registry, 26 tables in merge order.
std::span<const SyncTable> sync_tables();

// "'user', 'builtin'": the skill sources that travel.
std::string synced_skill_sources_sql();
std::string skills_exchange_filter(std::string_view alias, std::string_view schema);
std::string assistant_skills_exchange_filter(std::string_view alias, std::string_view schema);

// The predicate an incoming row of a table with file references must meet, over the columns the
// remote table has: a storage path of the form "files/<name>" or "fetch/<name>" (one plain name,
// not "." or "..", no slash or NUL), and a content hash that is NULL or 64 lower-case hex digits.
// Empty when the remote table has neither column.
std::string file_reference_check(std::string_view alias, bool has_storage_path, bool has_content_hash);

// Column names in declaration order ("PRAGMA table_info"); Error "table {} has no columns (missing?)"
// when there are none.
std::vector<std::string> table_columns(sqlite::Connection& conn, std::string_view table);

// Checks every registry row against the live schema: the table exists, has its primary-key column
// and, when mutable, updated_at. Throws the first mismatch.
void validate_registry(sqlite::Connection& conn, std::span<const SyncTable> tables);

// The columns of a natural key, trimmed.
std::vector<std::string> natural_key_columns(std::string_view natural_key);

}  // namespace lumadrift::agent::sync
