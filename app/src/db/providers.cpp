// The provider store: configured LLM services with their API keys, which never reach the table in
// plain text.

#include "app/src/db/providers.h"

#include <fmt/format.h>

#include "agent-core/src/providers/provider_registry.h"
#include "app/src/db/database.h"
#include "app/src/db/db_log.h"
#include "app/src/db/secrets.h"
#include "app/src/db/soft_delete.h"
#include "app/src/db/system_ids.h"
#include "app/src/models/provider.h"
#include "app/src/secrets/master_key.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"

namespace lumadrift::app {

namespace {

// Reads and writes provider rows through the main pool, converting each key between its stored and
// its readable form. Every read goes through read_provider, which asks resolve_key for the key,
// and the create and update calls end by reading the row back, so callers get what a later get
// would return. Deleted rows stay in the table as tombstones that the reads and updates filter
// out, though create_provider looks for one under a built-in type's fixed id. A key lives in the
// api_key column or in process memory under the provider's id, so the id must be settled before a
// key is remembered.
constexpr std::string_view kColumns =
    "id, name, provider_type, api_key, base_url, api_style, description, is_enabled, created_at, updated_at";

// The key of a row: the stored ciphertext opened, else whatever this process holds in memory.
std::optional<std::string> resolve_key(const std::string& id, const std::optional<std::string>& stored) {
  if (stored) {
    // A key that cannot be opened is logged and treated as absent from the column, so one bad row
    // does not make a whole listing throw.
    try {
      return open_secret(*stored);
    } catch (const Error& e) {
      db_log::error("⚠️  [db] Failed to decrypt API key for provider {}: {}", id, e.message());
    }
  }
  return remembered_secret(id);
}

models::Provider read_provider(const sqlite::Statement& row) {
  models::Provider p;
  p.id = row.get<std::string>("id");
  p.name = row.get<std::string>("name");
  p.provider_type = row.get<std::string>("provider_type");
  // Needs p.id already set, because the in-memory fallback is looked up by it.
  p.api_key = resolve_key(p.id, row.get<std::optional<std::string>>("api_key"));
  p.base_url = row.get<std::optional<std::string>>("base_url");
  p.api_style = row.get<std::optional<std::string>>("api_style");
  p.description = row.get<std::optional<std::string>>("description");
  p.is_enabled = row.get<int32_t>("is_enabled") != 0;
  p.created_at = row.get<std::string>("created_at");
  p.updated_at = row.get<std::string>("updated_at");
  return p;
}

// Only an explicit false gives 0; a request that leaves the field untouched is stored as enabled.
int enabled_flag(const models::CreateProviderRequest& req) { return req.is_enabled == false ? 0 : 1; }

// Encrypts a key for the table. A key that cannot be sealed fails the write: storing the provider
// without it (or wiping the key it had) while reporting success would lose the user's key silently.
std::string seal_key_or_fail(const std::string& key) {
  try {
    return seal_secret(key);
  } catch (const Error& e) {
    db_log::warn("⚠️  [db] Failed to encrypt API key: {}", e.message());
    // Keeps the cause behind a prefix: a sealer failing with "Encryption failed: boom" surfaces as
    // "Failed to encrypt API key: Encryption failed: boom".
    throw Error::format("Failed to encrypt API key: {}", e.message());
  }
}

}  // namespace

std::optional<models::Provider> db::get_provider(const Database& db, const std::string& id) {
  auto c = db.main().acquire();
  auto st = c->query(fmt::format("SELECT {} FROM providers WHERE id = ? AND deleted_at IS NULL LIMIT 1", kColumns), id);
  if (!st.step()) return std::nullopt;
  return read_provider(st);
}

std::vector<models::Provider> db::list_providers(const Database& db) {
  auto c = db.main().acquire();
  auto st =
      c->query(fmt::format("SELECT {} FROM providers WHERE deleted_at IS NULL ORDER BY created_at ASC", kColumns));
  std::vector<models::Provider> out;
  while (st.step()) out.push_back(read_provider(st));
  return out;
}

models::Provider db::create_provider(const Database& db, const models::CreateProviderRequest& req) {
  const bool builtin = agent::is_builtin_provider_type(req.provider_type);
  if (builtin) {
    // The listing is ordered by creation time, so if several live rows share the type, the oldest
    // is the one updated.
    for (const auto& existing : list_providers(db)) {
      if (existing.provider_type != req.provider_type) continue;
      db_log::info("🔁 [db] Built-in provider {} already exists; updating in place", req.provider_type);
      return update_provider(db, existing.id, req);
    }
  }

  // The built-in id is derived from the type alone, so "openai" maps to the same id on each call,
  // while other types get a fresh one and may repeat.
  std::string id = builtin ? system_uuid(fmt::format("lumadrift.provider.{}", req.provider_type)) : uuid_v7();
  const std::string now = now_rfc3339();

  // A built-in type's fixed id can still be held by a row the live-type check did not find: the
  // tombstone of an earlier delete (brought back in place below, keeping its id and creation time),
  // or a live row whose type an update changed (then this provider gets an id of its own).
  bool revive = false;
  if (builtin) {
    // Three outcomes: no value when the id is unused, 0 for a live row, 1 for a tombstone. Only
    // the first leaves both the id and the insert path as they were.
    const auto deleted =
        db.main().query_value<int64_t>("SELECT deleted_at IS NOT NULL FROM providers WHERE id = ?", id);
    if (deleted) {
      if (*deleted != 0) {
        revive = true;
      } else {
        id = uuid_v7();
      }
    }
  }

  // Stays null when the request has no key, an empty one, or one kept in memory. The revive below
  // writes that null too, so a restored row does not take up an earlier ciphertext.
  std::optional<std::string> key_column;
  if (req.api_key && !req.api_key->empty()) {
    if (!secrets_persist()) {
      remember_secret(id, *req.api_key);
      db_log::info("🔐 [db] API key cached in memory only (keychain unavailable)");
    } else {
      // Throws before either statement below runs, so a failed seal leaves no new or revived row.
      key_column = seal_key_or_fail(*req.api_key);
      db_log::info("🔐 [db] API key encrypted and stored in database");
    }
  }

  // created_at is left out of the SET list, which is how a restored provider keeps its first
  // creation time.
  if (revive) {
    db.main().execute(
        "UPDATE providers SET name = ?, provider_type = ?, api_key = ?, base_url = ?, api_style = ?, "
        "description = ?, is_enabled = ?, updated_at = ?, deleted_at = NULL WHERE id = ? AND deleted_at IS NOT NULL",
        req.name, req.provider_type, key_column, req.base_url, req.api_style, req.description, enabled_flag(req), now,
        id);
    db_log::info("♻️ [db] Restored deleted built-in provider {}", req.provider_type);
  } else {
    db.main().execute(
        "INSERT INTO providers (id, name, provider_type, api_key, base_url, api_style, description, is_enabled, "
        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, req.name, req.provider_type, key_column, req.base_url, req.api_style, req.description, enabled_flag(req),
        now, now);
  }

  auto created = get_provider(db, id);
  if (!created) throw Error("Failed to retrieve created provider");
  return *created;
}

// The key field has three meanings: absent keeps the current key, empty clears it, and other text
// replaces it. The remaining fields are overwritten as given, so an absent base_url becomes null.
models::Provider db::update_provider(const Database& db, const std::string& id,
                                     const models::CreateProviderRequest& req) {
  const std::string now = now_rfc3339();
  const int enabled = enabled_flag(req);

  // A separate statement is needed because the one below always writes api_key and would null the
  // stored key.
  if (!req.api_key) return update_provider_without_api_key(db, id, req, now, enabled);

  std::optional<std::string> key_column;
  if (req.api_key->empty()) {
    forget_secret(id);
  } else if (!secrets_persist()) {
    remember_secret(id, *req.api_key);
    db_log::info("🔐 [db] API key cached in memory only (keychain unavailable)");
    return update_provider_without_api_key(db, id, req, now, enabled);
  } else {
    // Sealed before the stale cache entry goes, so a failure leaves both where they were.
    key_column = seal_key_or_fail(*req.api_key);
    // resolve_key falls back to memory when the column cannot be opened, so a leftover entry could
    // bring the replaced key back.
    forget_secret(id);
  }

  db.main().execute(
      "UPDATE providers SET name = ?, provider_type = ?, api_key = ?, base_url = ?, api_style = ?, description = ?, "
      "is_enabled = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL",
      req.name, req.provider_type, key_column, req.base_url, req.api_style, req.description, enabled, now, id);
  // An UPDATE that matches no row is not an error in SQLite; this read is what turns an unknown or
  // deleted id into "Provider not found".
  auto updated = get_provider(db, id);
  if (!updated) throw Error("Provider not found");
  return *updated;
}

models::Provider db::update_provider_without_api_key(const Database& db, const std::string& id,
                                                     const models::CreateProviderRequest& req, const std::string& now,
                                                     bool enabled) {
  db.main().execute(
      "UPDATE providers SET name = ?, provider_type = ?, base_url = ?, api_style = ?, description = ?, "
      "is_enabled = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL",
      req.name, req.provider_type, req.base_url, req.api_style, req.description, enabled ? 1 : 0, now, id);
  auto updated = get_provider(db, id);
  if (!updated) throw Error("Provider not found");
  return *updated;
}

void db::delete_provider(const Database& db, const std::string& id) {
  forget_secret(id);
  // The timestamp is bound first and the id second, hence ?2. The deleted_at condition makes a
  // repeated delete match nothing, so the first deletion's stamps stay.
  db.main().execute(tombstone_update("providers", "id = ?2 AND deleted_at IS NULL"), now_rfc3339(), id);
}

}  // namespace lumadrift::app
