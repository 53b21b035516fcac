// The tool store: built-in agent tools and configured MCP servers in one table. Server credentials
// arrive here already encrypted by their callers and leave as the same text.

#include "app/src/db/tools.h"

#include <fmt/format.h>

#include "app/src/db/database.h"
#include "app/src/db/soft_delete.h"
#include "app/src/models/tool.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/text_list.h"

namespace lumadrift::app {

namespace {

// Shared by both SELECT forms below. row_to_tool looks columns up by name, so a field it reads
// must also be listed here.
constexpr std::string_view kColumns =
    "id, name, type, endpoint, config, description, is_enabled, auth_token, created_at, updated_at";

// Reads by type need no liveness test: a deleted row's type is the empty text.
template <typename... Args>
std::vector<models::Tool> query_tools(sqlite::Pool& pool, std::string_view where, const Args&... args) {
  // The connection is held until the last row has been read, since the statement runs on it.
  auto c = pool.acquire();
  // The condition becomes part of the SQL text, so callers pass fixed wording and hand values over
  // as bound arguments. Results come newest first.
  auto st = c->query(fmt::format("SELECT {} FROM tools WHERE {} ORDER BY created_at DESC", kColumns, where), args...);
  std::vector<models::Tool> out;
  while (st.step()) out.push_back(db::row_to_tool(st));
  return out;
}

}  // namespace

models::Tool db::row_to_tool(const sqlite::Statement& row) {
  models::Tool t;
  t.id = row.get<std::string>("id");
  t.name = row.get<std::string>("name");
  t.type = row.get<std::string>("type");
  t.endpoint = row.get<std::optional<std::string>>("endpoint");
  t.config = row.get<std::optional<std::string>>("config");
  t.description = row.get<std::optional<std::string>>("description");
  // The flag is stored as an integer; anything but 0 reads as enabled.
  t.is_enabled = row.get<int32_t>("is_enabled") != 0;
  t.auth_token = row.get<std::optional<std::string>>("auth_token");
  t.created_at = row.get<std::string>("created_at");
  t.updated_at = row.get<std::string>("updated_at");
  return t;
}

// The credential is not among the inserted columns: a new row starts without one, and
// set_tool_auth_token adds it later. The result is read back from the table rather than built from
// the request.
models::Tool db::create_tool(const Database& db, const models::CreateToolRequest& req) {
  const std::string id = uuid_v7();
  // Taken once, so that created_at and updated_at of a new row are equal.
  const std::string now = now_rfc3339();
  db.main().execute(
      "INSERT INTO tools (id, name, type, endpoint, config, description, is_enabled, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      id, req.name, req.type, req.endpoint, req.config, req.description, req.is_enabled ? 1 : 0, now, now);
  return get_tool(db, id);
}

// An unknown id and a deleted one give the same error. The update and toggle functions rely on
// this throw to report that their UPDATE matched nothing.
models::Tool db::get_tool(const Database& db, const std::string& id) {
  auto rows = query_tools(db.main(), "id = ? AND deleted_at IS NULL", id);
  if (rows.empty()) throw Error::format("Tool not found: {}", id);
  return std::move(rows.front());
}

// The ids travel as one JSON array in a single parameter, so the SQL stays the same for a list of
// any length. IN tests each row once: for {a, b, a} two rows come back, ordered by creation and
// not by the list. Unknown ids are left out without an error.
std::vector<models::Tool> db::get_tools_by_ids(const Database& db, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  auto c = db.main().acquire();
  auto st =
      c->query(fmt::format("SELECT {} FROM tools WHERE id IN (SELECT value FROM json_each(?1)) AND deleted_at IS NULL "
                           "ORDER BY created_at DESC",
                           kColumns),
               sqlite::text_list(ids));
  std::vector<models::Tool> out;
  while (st.step()) out.push_back(row_to_tool(st));
  return out;
}

std::vector<models::Tool> db::list_tools(const Database& db) { return query_tools(db.main(), "deleted_at IS NULL"); }

// The type must not be empty, because the empty text is what deleted rows carry.
std::vector<models::Tool> db::list_tools_by_type(const Database& db, const std::string& type) {
  return query_tools(db.main(), "type = ?", type);
}

std::vector<models::Tool> db::list_enabled_tools_by_type(const Database& db, const std::string& type) {
  return query_tools(db.main(), "type = ? AND is_enabled = 1", type);
}

// Replaces the whole editable part of the row: an optional left unset in the request writes NULL
// over the old value. The credential is not in the SET list and survives.
models::Tool db::update_tool(const Database& db, const std::string& id, const models::CreateToolRequest& req) {
  db.main().execute(
      "UPDATE tools SET name = ?, type = ?, endpoint = ?, config = ?, description = ?, is_enabled = ?, updated_at = ? "
      "WHERE id = ? AND deleted_at IS NULL",
      req.name, req.type, req.endpoint, req.config, req.description, req.is_enabled ? 1 : 0, now_rfc3339(), id);
  return get_tool(db, id);
}

// Rows already in the wanted state are written too and get a new updated_at. The returned list is
// the type's state after the change.
std::vector<models::Tool> db::set_all_tools_enabled(const Database& db, const std::string& type, bool enabled) {
  db.main().execute("UPDATE tools SET is_enabled = ?, updated_at = ? WHERE type = ? AND deleted_at IS NULL",
                    enabled ? 1 : 0, now_rfc3339(), type);
  return list_tools_by_type(db, type);
}

// The flip happens inside the UPDATE, so no value read earlier can be written back over a newer
// one.
models::Tool db::toggle_tool_enabled(const Database& db, const std::string& id) {
  db.main().execute("UPDATE tools SET is_enabled = NOT is_enabled, updated_at = ? WHERE id = ? AND deleted_at IS NULL",
                    now_rfc3339(), id);
  return get_tool(db, id);
}

// Passing nullopt clears the credential. Nothing is returned or thrown when no live row matches.
void db::set_tool_auth_token(const Database& db, const std::string& id, const std::optional<std::string>& auth_token) {
  // A credential that arrives after its server was deleted is dropped: the tombstone keeps no secret.
  db.main().execute("UPDATE tools SET auth_token = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL", auth_token,
                    now_rfc3339(), id);
}

// The time is bound as ?1 and the id as ?2. The liveness test keeps a second delete from changing
// the tombstone's updated_at.
void db::delete_tool(const Database& db, const std::string& id) {
  db.main().execute(tombstone_update("tools", "id = ?2 AND deleted_at IS NULL"), now_rfc3339(), id);
}

}  // namespace lumadrift::app
