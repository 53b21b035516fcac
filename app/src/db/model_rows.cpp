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
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {

namespace {

constexpr std::string_view kColumns =
    "id, name, provider_id, model_id, description, is_starred, is_deleted, created_at, updated_at";

// Columns by position in kColumns: a lookup by name walks the column names for every value, which
// is a good part of reading a long list.
models::Model read_model(const sqlite::Statement& row) {
  models::Model m;
  m.id = row.get<std::string>(0);
  m.name = row.get<std::string>(1);
  m.provider_id = row.get<std::string>(2);
  m.model_id = row.get<std::string>(3);
  m.description = row.get<std::optional<std::string>>(4);
  // A tombstone's star is NULL: it reads as not starred.
  m.is_starred = row.get<std::optional<int64_t>>(5).value_or(0) != 0;
  m.is_deleted = row.get<std::optional<int64_t>>(6).value_or(0) != 0;
  m.created_at = row.get<std::string>(7);
  m.updated_at = row.get<std::string>(8);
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

namespace {

std::optional<models::Model> get_model_on(sqlite::Connection& c, const std::string& id) {
  auto st = c.query(fmt::format("SELECT {} FROM models WHERE id = ? LIMIT 1", kColumns), id);
  if (!st.step()) return std::nullopt;
  return read_model(st);
}

}  // namespace

std::optional<models::Model> db::get_model(const Database& db, const std::string& id) {
  auto c = db.main().acquire();
  return get_model_on(*c, id);
}

std::vector<models::Model> db::list_models(const Database& db) {
  return query_models(db.main(), "WHERE deleted_at IS NULL");
}

std::vector<models::Model> db::list_all_models(const Database& db) { return query_models(db.main(), ""); }

// The lookups and the write are one IMMEDIATE transaction: two adds of the same pair at once (the
// page adding fetched models while the user adds one) end as one row, the later add updating it.
models::Model db::create_model(const Database& db, const models::CreateModelRequest& req) {
  const std::string now = now_rfc3339();
  const int starred = req.is_starred.value_or(false) ? 1 : 0;
  auto c = db.main().acquire();
  sqlite::Transaction tx(*c, sqlite::Transaction::Mode::Immediate);
  const auto done = [&](const std::string& id, const char* missing) {
    auto row = get_model_on(*c, id);
    if (!row) throw Error(missing);
    tx.commit();
    return std::move(*row);
  };

  auto live = c->query_value<std::string>(
      "SELECT id FROM models WHERE model_id = ? AND provider_id = ? AND deleted_at IS NULL AND is_deleted = 0",
      req.model_id, req.provider_id);
  if (live) {
    c->execute(
        "UPDATE models SET name = ?, description = ?, is_starred = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL",
        req.name, req.description, starred, now, *live);
    return done(*live, "Failed to retrieve existing model");
  }

  auto dead = c->query_value<std::string>(
      "SELECT id FROM models WHERE model_id = ? AND provider_id = ? AND (deleted_at IS NOT NULL OR is_deleted = 1)",
      req.model_id, req.provider_id);
  if (dead) {
    c->execute(
        "UPDATE models SET is_deleted = 0, deleted_at = NULL, name = ?, description = ?, is_starred = ?, "
        "updated_at = ? WHERE id = ?",
        req.name, req.description, starred, now, *dead);
    return done(*dead, "Failed to retrieve restored model");
  }

  const std::string id = system_uuid(fmt::format("lumadrift.model.{}.{}", req.provider_id, req.model_id));
  // A dead row can hold this id under another pair (its pair was changed before it was deleted); it
  // gives way to the new row. A live one is left alone and the insert reports the clash.
  c->execute("DELETE FROM models WHERE id = ? AND (deleted_at IS NOT NULL OR is_deleted = 1)", id);
  c->execute(
      "INSERT INTO models (id, name, provider_id, model_id, description, is_starred, is_deleted, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?)",
      id, req.name, req.provider_id, req.model_id, req.description, starred, now, now);
  return done(id, "Failed to retrieve created model");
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
