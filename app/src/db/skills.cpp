// The skill store. Rows are soft-deleted and can be brought back in place: a skill's name and source
// stay taken by its tombstone, so a skill that reappears revives its old row.

#include "app/src/db/skills.h"

#include <fmt/format.h>

#include "app/src/db/database.h"
#include "app/src/db/soft_delete.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {

namespace {

// A stored list that does not read back whole counts as empty: one damaged column must not hide the
// skill.
template <typename T>
std::vector<T> list_from_text(const std::optional<std::string>& text) {
  if (!text) return {};
  try {
    // The list is read whole or not at all: the manifest '[{"path":"x"}]' lacks the other keys of
    // a file, so it gives no files rather than one incomplete entry.
    return models::read_json_text<std::vector<T>>(*text);
  } catch (const Error&) {
    return {};
  }
}

// NULL (a tombstone's blanked flag) reads as the column's default, true.
bool flag(const sqlite::Statement& row, std::string_view column) {
  // Any number other than 0 counts as true, so a stored 2 reads as enabled.
  return row.get<std::optional<int32_t>>(column).value_or(1) != 0;
}

// An unset flag is stored as 1, the same default that flag() reads for NULL. This also holds for
// updates: a request that leaves is_enabled unset switches a disabled skill back on.
int flag_value(const std::optional<bool>& value) { return value.value_or(true) ? 1 : 0; }

// Keeps "not given" (NULL) apart from "given but empty" ("[]") in the table. The difference ends
// there, since list_from_text reads both as an empty list.
std::optional<std::string> tool_ids_json(const models::CreateSkillRequest& req) {
  if (!req.required_tool_ids) return std::nullopt;
  return models::to_json(*req.required_tool_ids);
}

template <typename... Args>
std::vector<models::Skill> query_skills(sqlite::Pool& pool, std::string_view sql, const Args&... args) {
  // The connection is declared before the statement, so the statement is destroyed first and is
  // finished before the connection goes back to the pool.
  auto c = pool.acquire();
  auto st = c->query(sql, args...);
  std::vector<models::Skill> out;
  while (st.step()) out.push_back(db::skill_from_row(st));
  return out;
}

}  // namespace

std::string manifest_json(const models::CreateSkillRequest& req) { return models::to_json(req.files_manifest); }

// Looks columns up by name, so the query must select all of those named here; SELECT * does. The
// model gets no deletion mark, so a caller that also reads tombstones has to fetch deleted_at
// itself.
models::Skill db::skill_from_row(const sqlite::Statement& row) {
  models::Skill s;
  s.id = row.get<std::string>("id");
  s.name = row.get<std::string>("name");
  s.description = row.get<std::optional<std::string>>("description");
  s.source = row.get<std::string>("source");
  s.path = row.get<std::string>("path");
  s.files_manifest = list_from_text<models::SkillFile>(row.get<std::optional<std::string>>("files_manifest"));
  s.icon = row.get<std::optional<std::string>>("icon");
  s.required_tool_ids = list_from_text<std::string>(row.get<std::optional<std::string>>("required_tool_ids"));
  s.allow_model_invocation = flag(row, "allow_model_invocation");
  s.allow_user_invocation = flag(row, "allow_user_invocation");
  s.content_hash = row.get<std::optional<std::string>>("content_hash");
  s.cached_instructions = row.get<std::optional<std::string>>("cached_instructions");
  s.is_enabled = flag(row, "is_enabled");
  s.created_at = row.get<std::string>("created_at");
  s.updated_at = row.get<std::string>("updated_at");
  return s;
}

// Disabled skills are included; only tombstones are left out.
std::vector<models::Skill> db::list_skills(const Database& db) {
  return query_skills(db.main(), "SELECT * FROM skills WHERE skills.deleted_at IS NULL ORDER BY source ASC, name ASC");
}

// Gives nullopt for an unknown id and for a tombstone alike. The write functions below rely on
// this to notice that there is no live row to return.
std::optional<models::Skill> db::get_skill(const Database& db, const std::string& id) {
  auto rows = query_skills(db.main(), "SELECT * FROM skills WHERE skills.deleted_at IS NULL AND id = ?", id);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

// The bool is true for a tombstone. Check it before using the skill's other fields: the columns
// blanked on deletion read as defaults, so a deleted skill appears enabled and without files.
std::vector<std::pair<models::Skill, bool>> db::list_skills_with_tombstones(const Database& db,
                                                                            const std::string& source) {
  auto c = db.main().acquire();
  auto st = c->query("SELECT * FROM skills WHERE source = ? ORDER BY name ASC", source);
  std::vector<std::pair<models::Skill, bool>> out;
  while (st.step()) out.emplace_back(skill_from_row(st), !st.is_null(st.column_index("deleted_at")));
  return out;
}

std::vector<std::pair<models::Skill, std::vector<std::string>>> db::live_skill_file_hashes(const Database& db) {
  // A live skill has manifest text even without files, because manifest_json writes "[]". A
  // damaged manifest passes this filter too and yields an empty hash list.
  auto skills =
      query_skills(db.main(),
                   "SELECT * FROM skills WHERE deleted_at IS NULL AND source = 'user' AND files_manifest IS NOT NULL");
  std::vector<std::pair<models::Skill, std::vector<std::string>>> out;
  out.reserve(skills.size());
  for (auto& skill : skills) {
    std::vector<std::string> hashes;
    hashes.reserve(skill.files_manifest.size());
    // The hashes keep the manifest's order and any duplicates. They must be collected before the
    // skill is moved into the result below.
    for (const auto& file : skill.files_manifest) hashes.push_back(file.hash);
    out.emplace_back(std::move(skill), std::move(hashes));
  }
  return out;
}

// Covers each row of the device-local table, including those of deleted skills, because
// delete_skill does not touch that file.
std::unordered_map<std::string, std::string> db::get_skill_local_hashes(const Database& db) {
  auto c = db.local().acquire();
  auto st = c->query("SELECT skill_id, content_hash FROM skill_local_state");
  std::unordered_map<std::string, std::string> out;
  while (st.step()) out[st.get<std::string>(0)] = st.get<std::string>(1);
  return out;
}

models::Skill db::create_skill(const Database& db, const models::CreateSkillRequest& req) {
  return create_skill_with_id(db, req, std::nullopt);
}

// Without an id the row gets a new UUIDv7. This is a plain INSERT, so a name still held by a
// tombstone of the same source makes it throw; such a skill has to go through revive_skill.
models::Skill db::create_skill_with_id(const Database& db, const models::CreateSkillRequest& req,
                                       const std::optional<std::string>& id) {
  const std::string row_id = id.value_or(uuid_v7());
  // Taken once, so created_at and updated_at of a new row are equal.
  const std::string now = now_rfc3339();
  db.main().execute(
      "INSERT INTO skills (id, name, description, source, path, icon, required_tool_ids, allow_model_invocation, "
      "allow_user_invocation, content_hash, cached_instructions, is_enabled, files_manifest, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      row_id, req.name, req.description, req.source, req.path, req.icon, tool_ids_json(req),
      flag_value(req.allow_model_invocation), flag_value(req.allow_user_invocation), req.content_hash,
      req.cached_instructions, flag_value(req.is_enabled), manifest_json(req), now, now);
  // Read back from the table so that the caller sees the stored defaults, for example an unset
  // flag as true.
  auto created = get_skill(db, row_id);
  if (!created) throw Error("Failed to retrieve created skill");
  return *created;
}

// Replaces the columns as a whole instead of merging: a field left unset in the request becomes
// NULL or its default, so callers must fill in what should stay. created_at is not in the list and
// survives. With revive set there is no check that the row is deleted, so a live row is
// overwritten as well.
models::Skill db::write_skill(const Database& db, const std::string& id, const models::CreateSkillRequest& req,
                              bool revive) {
  // An update touches only a live row; a revival is the one write meant for a tombstone.
  constexpr std::string_view kSet =
      "UPDATE skills SET name = ?, description = ?, source = ?, path = ?, icon = ?, required_tool_ids = ?, "
      "allow_model_invocation = ?, allow_user_invocation = ?, content_hash = ?, cached_instructions = ?, "
      "is_enabled = ?, files_manifest = ?, updated_at = ?";
  const std::string sql = revive ? fmt::format("{}, deleted_at = NULL WHERE id = ?", kSet)
                                 : fmt::format("{} WHERE id = ? AND deleted_at IS NULL", kSet);
  db.main().execute(sql, req.name, req.description, req.source, req.path, req.icon, tool_ids_json(req),
                    flag_value(req.allow_model_invocation), flag_value(req.allow_user_invocation), req.content_hash,
                    req.cached_instructions, flag_value(req.is_enabled), manifest_json(req), now_rfc3339(), id);
  // An UPDATE that matches no row is not an SQL error. Reading the row back is what turns an
  // unknown id, or an update aimed at a tombstone, into an exception.
  auto written = get_skill(db, id);
  if (!written) throw Error("Skill not found");
  return *written;
}

models::Skill db::update_skill(const Database& db, const std::string& id, const models::CreateSkillRequest& req) {
  return write_skill(db, id, req, false);
}

// Brings back the skill row alone, under its old id. The assistant links that delete_skill
// tombstoned stay deleted.
models::Skill db::revive_skill(const Database& db, const std::string& id, const models::CreateSkillRequest& req) {
  return write_skill(db, id, req, true);
}

void db::delete_skill(const Database& db, const std::string& id) {
  // One stamp for both tables, so the links and the skill carry the same deletion time.
  const std::string now = now_rfc3339();
  // The links and the row go together, so a failure never leaves a live skill without its links.
  auto conn = db.main().acquire();
  // Immediate takes the write lock at the start, so a competing writer is met before either update
  // has run.
  sqlite::Transaction tx(*conn, sqlite::Transaction::Mode::Immediate);
  // tombstone_update uses ?1 for the time stamp, so the condition's own parameter has to be ?2.
  conn->execute(tombstone_update("assistant_skills", "skill_id = ?2 AND deleted_at IS NULL"), now, id);
  // The deleted_at test makes a second delete change nothing and keep the first stamp. An unknown
  // id is passed over without an error, unlike in toggle_skill.
  conn->execute(tombstone_update("skills", "id = ?2 AND deleted_at IS NULL"), now, id);
  tx.commit();
}

// The flip is computed inside the UPDATE, so no other write can slip in between reading the old
// flag and storing the new one.
models::Skill db::toggle_skill(const Database& db, const std::string& id) {
  db.main().execute(
      "UPDATE skills SET is_enabled = CASE WHEN is_enabled = 1 THEN 0 ELSE 1 END, updated_at = ? "
      "WHERE id = ? AND deleted_at IS NULL",
      now_rfc3339(), id);
  auto toggled = get_skill(db, id);
  if (!toggled) throw Error("Skill not found");
  return *toggled;
}

std::vector<models::Skill> db::set_skills_enabled(const Database& db, const std::vector<std::string>& ids,
                                                  bool enabled) {
  // An empty selection writes nothing and leaves the stamps alone. Otherwise the ids travel as one
  // JSON array that json_each unpacks, so the SQL text is the same for any number of ids; unknown
  // and deleted ids match no row.
  if (!ids.empty()) {
    db.main().execute(
        "UPDATE skills SET is_enabled = ?, updated_at = ? WHERE id IN (SELECT value FROM json_each(?)) "
        "AND deleted_at IS NULL",
        enabled ? 1 : 0, now_rfc3339(), models::to_json(ids));
  }
  // Returns the full live list, not just the skills that were switched.
  return list_skills(db);
}

std::vector<models::Skill> db::set_all_skills_enabled(const Database& db, bool enabled) {
  // Stamps all live rows, including those that already had the wanted value.
  db.main().execute("UPDATE skills SET is_enabled = ?, updated_at = ? WHERE deleted_at IS NULL", enabled ? 1 : 0,
                    now_rfc3339());
  return list_skills(db);
}

void db::set_skill_local_hash(const Database& db, const std::string& skill_id, const std::string& content_hash) {
  // Inserts the first hash for a skill and overwrites it later, excluded being the row the INSERT
  // tried to add. Whether the skill exists is not checked, as its row is in the other database.
  db.local().execute(
      "INSERT INTO skill_local_state (skill_id, content_hash, updated_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(skill_id) DO UPDATE SET content_hash = excluded.content_hash, updated_at = excluded.updated_at",
      skill_id, content_hash, now_rfc3339());
}

void db::clear_skill_local_hash(const Database& db, const std::string& skill_id) {
  db.local().execute("DELETE FROM skill_local_state WHERE skill_id = ?", skill_id);
}

}  // namespace lumadrift::app
