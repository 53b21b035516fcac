// The model store: one row per pair of provider and the provider's model identifier, under an id
// derived from the pair so that every device names the same model alike.

#include "app/src/db/model_rows.h"

#include <fmt/format.h>

#include "app/src/db/database.h"
#include "app/src/db/soft_delete.h"
#include "app/src/db/system_ids.h"
#include "app/src/models/provider.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"

namespace lumadrift::app {

namespace {

constexpr std::string_view kColumns =
    "id, name, provider_id, model_id, description, is_starred, is_deleted, created_at, updated_at";

models::Model read_model(const sqlite::Statement& row) {
  models::Model m;
  m.id = row.get<std::string>("id");
  m.name = row.get<std::string>("name");
  m.provider_id = row.get<std::string>("provider_id");
  m.model_id = row.get<std::string>("model_id");
  m.description = row.get<std::optional<std::string>>("description");
  // A tombstone's star is NULL: it reads as not starred.
  m.is_starred = row.get<std::optional<int64_t>>("is_starred").value_or(0) != 0;
  m.is_deleted = row.get<std::optional<int64_t>>("is_deleted").value_or(0) != 0;
  m.created_at = row.get<std::string>("created_at");
  m.updated_at = row.get<std::string>("updated_at");
  return m;
}

std::vector<models::Model> query_models(sqlite::Pool& pool, std::string_view where) {
  auto c = pool.acquire();
  auto st = c->query(fmt::format("SELECT {} FROM models {} ORDER BY created_at ASC", kColumns, where));
  std::vector<models::Model> out;
  while (st.step()) out.push_back(read_model(st));
  return out;
}

}  // namespace

std::optional<models::Model> db::get_model(const Database& db, const std::string& id) {
  auto c = db.main().acquire();
  auto st = c->query(fmt::format("SELECT {} FROM models WHERE id = ? LIMIT 1", kColumns), id);
  if (!st.step()) return std::nullopt;
  return read_model(st);
}

std::vector<models::Model> db::list_models(const Database& db) {
  return query_models(db.main(), "WHERE deleted_at IS NULL");
}

std::vector<models::Model> db::list_all_models(const Database& db) { return query_models(db.main(), ""); }

models::Model db::create_model(const Database& db, const models::CreateModelRequest& req) {
  const std::string now = now_rfc3339();
  const int starred = req.is_starred.value_or(false) ? 1 : 0;

  auto live = db.main().query_value<std::string>(
      "SELECT id FROM models WHERE model_id = ? AND provider_id = ? AND deleted_at IS NULL AND is_deleted = 0",
      req.model_id, req.provider_id);
  if (live) {
    db.main().execute(
        "UPDATE models SET name = ?, description = ?, is_starred = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL",
        req.name, req.description, starred, now, *live);
    auto existing = get_model(db, *live);
    if (!existing) throw Error("Failed to retrieve existing model");
    return *existing;
  }

  auto dead = db.main().query_value<std::string>(
      "SELECT id FROM models WHERE model_id = ? AND provider_id = ? AND (deleted_at IS NOT NULL OR is_deleted = 1)",
      req.model_id, req.provider_id);
  if (dead) {
    db.main().execute(
        "UPDATE models SET is_deleted = 0, deleted_at = NULL, name = ?, description = ?, is_starred = ?, "
        "updated_at = ? WHERE id = ?",
        req.name, req.description, starred, now, *dead);
    auto restored = get_model(db, *dead);
    if (!restored) throw Error("Failed to retrieve restored model");
    return *restored;
  }

  const std::string id = system_uuid(fmt::format("lumadrift.model.{}.{}", req.provider_id, req.model_id));
  // A dead row can hold this id under another pair (its pair was changed before it was deleted); it
  // gives way to the new row. A live one is left alone and the insert reports the clash.
  db.main().execute("DELETE FROM models WHERE id = ? AND (deleted_at IS NOT NULL OR is_deleted = 1)", id);
  db.main().execute(
      "INSERT INTO models (id, name, provider_id, model_id, description, is_starred, is_deleted, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?)",
      id, req.name, req.provider_id, req.model_id, req.description, starred, now, now);
  auto created = get_model(db, id);
  if (!created) throw Error("Failed to retrieve created model");
  return *created;
}

models::Model db::update_model(const Database& db, const std::string& id, const models::CreateModelRequest& req) {
  // Only a live row is rewritten: a tombstone keeps the blanked payload it was deleted with.
  const int64_t changed = db.main().execute(
      "UPDATE models SET name = ?, provider_id = ?, model_id = ?, description = ?, is_starred = ?, updated_at = ? "
      "WHERE id = ? AND deleted_at IS NULL",
      req.name, req.provider_id, req.model_id, req.description, req.is_starred.value_or(false) ? 1 : 0, now_rfc3339(),
      id);
  auto updated = changed > 0 ? get_model(db, id) : std::nullopt;
  if (!updated) throw Error("Model not found");
  return *updated;
}

void db::delete_model(const Database& db, const std::string& id) {
  db.main().execute(tombstone_update("models", "id = ?2 AND deleted_at IS NULL"), now_rfc3339(), id);
}

}  // namespace lumadrift::app
