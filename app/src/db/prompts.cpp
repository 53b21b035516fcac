// The prompt store: the user's library of reusable prompts.

#include "app/src/db/prompts.h"

#include <fmt/format.h>

#include "app/src/db/database.h"
#include "app/src/db/soft_delete.h"
#include "app/src/models/prompt.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"

namespace lumadrift::app {

namespace {

// Shared by all reads of this store. It must name each column that read_prompt asks for.
constexpr std::string_view kColumns =
    "id, name, content, description, category, is_system, is_starred, created_at, updated_at";

// The two flags are stored as integers, and any value other than 0 reads as true.
models::Prompt read_prompt(const sqlite::Statement& row) {
  models::Prompt p;
  p.id = row.get<std::string>("id");
  p.name = row.get<std::string>("name");
  p.content = row.get<std::string>("content");
  p.description = row.get<std::optional<std::string>>("description");
  p.category = row.get<std::optional<std::string>>("category");
  p.is_system = row.get<int32_t>("is_system") != 0;
  p.is_starred = row.get<int32_t>("is_starred") != 0;
  p.created_at = row.get<std::string>("created_at");
  p.updated_at = row.get<std::string>("updated_at");
  return p;
}

// Runs a select over live prompts and collects all rows before the connection is released. The
// tail is pasted into the SQL after an existing WHERE, so it must be fixed text starting with AND
// or ORDER BY; values belong in args, which are bound to its placeholders.
template <typename... Args>
std::vector<models::Prompt> query_prompts(sqlite::Pool& pool, std::string_view tail, const Args&... args) {
  auto c = pool.acquire();
  auto st = c->query(fmt::format("SELECT {} FROM prompts WHERE deleted_at IS NULL {}", kColumns, tail), args...);
  std::vector<models::Prompt> out;
  while (st.step()) out.push_back(read_prompt(st));
  return out;
}

}  // namespace

// A new prompt is never starred, and is a system prompt only if the request says so. Both
// timestamps come from one reading of the clock.
models::Prompt db::create_prompt(const Database& db, const models::CreatePromptRequest& req) {
  const std::string id = uuid_v7();
  const std::string now = now_rfc3339();
  db.main().execute(
      "INSERT INTO prompts (id, name, content, description, category, is_system, is_starred, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?)",
      id, req.name, req.content, req.description, req.category, req.is_system.value_or(false) ? 1 : 0, now, now);
  auto created = get_prompt(db, id);
  if (!created) throw Error("Failed to retrieve created prompt");
  return *created;
}

// Empty for an unknown id and for a deleted prompt alike; callers cannot tell the two apart.
std::optional<models::Prompt> db::get_prompt(const Database& db, const std::string& id) {
  auto rows = query_prompts(db.main(), "AND id = ? LIMIT 1", id);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

// SQLite sorts NULL first, so prompts without a category lead, followed by those whose category is
// an empty string.
std::vector<models::Prompt> db::list_prompts(const Database& db) {
  return query_prompts(db.main(), "ORDER BY category ASC, name ASC");
}

// In SQL, = never matches NULL, so asking for "" finds empty categories but not absent ones.
std::vector<models::Prompt> db::list_prompts_by_category(const Database& db, const std::string& category) {
  return query_prompts(db.main(), "AND category = ? ORDER BY name ASC", category);
}

// Replaces the content fields as a whole: a description or category left out becomes NULL, and
// is_system left out becomes 0. The star and created_at are not in the statement and survive.
models::Prompt db::update_prompt(const Database& db, const std::string& id, const models::CreatePromptRequest& req) {
  db.main().execute(
      "UPDATE prompts SET name = ?, content = ?, description = ?, category = ?, is_system = ?, updated_at = ? "
      "WHERE id = ? AND deleted_at IS NULL",
      req.name, req.content, req.description, req.category, req.is_system.value_or(false) ? 1 : 0, now_rfc3339(), id);
  // An update that matches no row is not an error in SQL, so a missing or deleted prompt is
  // noticed only by this read.
  auto updated = get_prompt(db, id);
  if (!updated) throw Error("Prompt not found");
  return *updated;
}

// The flip happens inside the UPDATE, with no earlier read, so two simultaneous toggles both count
// and cancel out.
models::Prompt db::toggle_prompt_star(const Database& db, const std::string& id) {
  db.main().execute(
      "UPDATE prompts SET is_starred = NOT is_starred, updated_at = ? WHERE id = ? AND deleted_at IS NULL",
      now_rfc3339(), id);
  auto updated = get_prompt(db, id);
  if (!updated) throw Error("Prompt not found");
  return *updated;
}

// Has no check for system prompts. An unknown or already deleted id changes nothing and raises
// nothing.
void db::delete_prompt(const Database& db, const std::string& id) {
  db.main().execute(tombstone_update("prompts", "id = ?2 AND deleted_at IS NULL"), now_rfc3339(), id);
}

}  // namespace lumadrift::app
