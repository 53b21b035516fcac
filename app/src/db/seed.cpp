// The seeding pass run at every start: it makes a fresh installation usable and writes nothing on a
// database that already has what it would create. Rows every device creates alike end up under
// deterministic ids, and a deleted row holding such an id is brought back in place rather than
// meeting it with a second insert.

#include "app/src/db/seed.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "agent-core/src/providers/http_client.h"
#include "app/src/db/assistants.h"
#include "app/src/db/database.h"
#include "app/src/db/db_log.h"
#include "app/src/db/default_prompts.h"
#include "app/src/db/model_rows.h"
#include "app/src/db/prompts.h"
#include "app/src/db/providers.h"
#include "app/src/db/settings.h"
#include "app/src/db/system_ids.h"
#include "app/src/db/users.h"
#include "app/src/models/assistant.h"
#include "app/src/models/model_display_name.h"
#include "app/src/models/prompt.h"
#include "app/src/models/provider.h"
#include "app/src/models/user.h"
#include "platform/base/ascii.h"
#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/base/time.h"
#include "platform/http/client.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"

namespace lumadrift::app {

namespace seed {

namespace {

std::string tags_url(std::string_view base_url) {
  return base_url.ends_with('/') ? fmt::format("{}api/tags", base_url) : fmt::format("{}/api/tags", base_url);
}

}  // namespace

// Matches on the lower-cased id, in two ways. The first list counts only at the start of the id,
// so "BGE-m3" matches through "bge-" while an "e5-" in the middle of a name does not. The second
// list counts anywhere, which is how "jina-reranker-v2" is caught by "rerank".
bool is_embedding_model(std::string_view model_id) {
  const std::string id = ascii_lower(model_id);
  for (std::string_view prefix : {"text-", "bge-", "e5-", "uae-", "gte-"}) {
    if (id.starts_with(prefix)) return true;
  }
  for (std::string_view part : {"embed", "llm2vec", "retrieval", "jina-clip", "jina-embeddings", "voyage-", "rerank",
                                "nomic-embed", "mxbai-embed"}) {
    if (id.find(part) != std::string::npos) return true;
  }
  return false;
}

// The result is all or nothing: one unreadable entry throws and drops the models collected before
// it. The call blocks its thread, so the time-outs copied from `options` are what bounds the delay
// at start-up.
std::vector<DiscoveredModel> discover_local_models(std::string_view base_url, const SeedOptions& options) {
  http::ClientOptions client_options;
  client_options.default_headers = {{"HTTP-Referer", agent::kProductAddress}, {"X-Title", agent::kProductTitle}};
  client_options.user_agent = agent::kUserAgent;
  client_options.connect_timeout = options.connect_timeout;
  client_options.idle_timeout = options.read_timeout;
  client_options.total_timeout = options.total_timeout;
  const http::Client client(client_options);

  const http::Response response = client.get(tags_url(base_url));
  // The status is checked before the body is parsed, so an error page is reported with its status
  // and text instead of as malformed JSON.
  if (response.status < 200 || response.status > 299) {
    throw Error::format("[HTTP {}] Failed to fetch Ollama models: {}", response.status, response.body);
  }

  std::vector<DiscoveredModel> out;
  try {
    const auto body = with_context("error decoding response body",
                                   [&] { return parse_json(response.body, DuplicateKeys::KeepLast); });
    for (const auto& entry : body.at("models")) {
      const auto name = entry.at("name").get<std::string>();
      // Skipped before its size is read, so an odd size on an embedding model cannot fail the
      // whole list.
      if (is_embedding_model(name)) continue;
      DiscoveredModel model{name, format_model_display_name(name), std::nullopt};
      // The size is optional: when it is absent or null the description stays empty. The divisor
      // is 2^30, so 2019393189 bytes become "Size: 1.88 GB". A size of another type, such as text,
      // throws and ends up in the handler below.
      if (auto size = entry.find("size"); size != entry.end() && !size->is_null()) {
        model.description =
            fmt::format("Size: {:.2f} GB", static_cast<double>(size->get<uint64_t>()) / 1'073'741'824.0);
      }
      out.push_back(std::move(model));
    }
  } catch (const nlohmann::json::exception& e) {
    // A missing "models" or "name", or a value of the wrong type, raises a JSON library exception.
    // It is turned into Error because seed_local_models catches only Error; anything else would
    // abort the whole seeding pass.
    throw Error::format("error decoding response body: {}", e.what());
  }
  return out;
}

}  // namespace seed

namespace {

// Input for system_uuid, not a name shown to anyone. Changing it would change the derived id, and
// rows already stored under the old id would no longer be found by it.
constexpr std::string_view kSelfUserName = "lumadrift.user.self";
// Compared exactly, so a provider of type "Ollama" is not the local one. It is also part of the
// name from which the provider's fixed id is derived.
constexpr std::string_view kLocalProviderType = "ollama";

// Moves a row created under a time-ordered id to its deterministic id. A row that already holds the
// deterministic id (one the user re-typed, say) keeps it, and the new row keeps its own id.
std::string rekey(sqlite::Pool& pool, std::string_view table, const std::string& fixed_id, const std::string& id) {
  // The store may have used the fixed id already. Without this check the query below would find
  // the new row itself and warn that its id is taken.
  if (fixed_id == id) return id;
  // Deleted rows count as well, since they still occupy the id. The table name is formatted into
  // the SQL because a name cannot be bound as a parameter, so callers pass literals; the ids are
  // bound.
  if (pool.query_value<int64_t>(fmt::format("SELECT 1 FROM {} WHERE id = ?", table), fixed_id)) {
    db_log::warn("⚠️  [db] Seeded {} row {} keeps its id: {} is taken", table, id, fixed_id);
    return id;
  }
  // Only the id in this one table is written here, so call this straight after creating the row,
  // before anything refers to the old id.
  pool.execute(fmt::format("UPDATE {} SET id = ?1 WHERE id = ?2", table), fixed_id, id);
  return fixed_id;
}

// False covers both a live row and no row at all, so it does not mean that the id is free.
bool is_tombstone(sqlite::Pool& pool, std::string_view table, const std::string& id) {
  return pool.query_value<int64_t>(fmt::format("SELECT 1 FROM {} WHERE id = ? AND deleted_at IS NOT NULL", table), id)
      .has_value();
}

void seed_self_user(const Database& db) {
  if (auto self = db::get_self_user(db)) {
    db_log::info("✅ [db] Self user already exists: {}", self->display_name);
    // The self user takes part in every conversation; a tombstone of it (from sync) comes back.
    if (db.main().execute("UPDATE users SET deleted_at = NULL, updated_at = ? WHERE id = ? AND deleted_at IS NOT NULL",
                          now_rfc3339(), self->id) > 0) {
      db_log::info("♻️ [db] Restored deleted self user");
    }
    return;
  }

  db_log::info("🌱 [db] Creating default self user...");
  const std::string fixed_id = system_uuid(kSelfUserName);
  // No user is marked as self, yet a row may hold the fixed id. It is marked and revived with the
  // name and avatar it has, because an insert moved to this id would collide with it.
  if (db.main().query_value<int64_t>("SELECT 1 FROM users WHERE id = ?", fixed_id)) {
    db.main().execute("UPDATE users SET is_self = 1, deleted_at = NULL, updated_at = ? WHERE id = ?", now_rfc3339(),
                      fixed_id);
    db_log::info("✅ [db] Created self user: {}", db::get_user(db, fixed_id)->display_name);
    return;
  }
  models::CreateUserRequest req;
  req.username = "self";
  req.display_name = "You";
  req.avatar_type = "text";
  req.avatar_bg = "#6366f1";
  req.avatar_text = "\U0001F464";
  req.is_self = true;
  const auto user = db::create_user(db, req);
  // From here on `user.id` is out of date if the row was moved; only the display name is still
  // read from it.
  rekey(db.main(), "users", fixed_id, user.id);
  db_log::info("✅ [db] Created self user: {}", user.display_name);
}

models::Provider seed_local_provider(const Database& db, const SeedOptions& options) {
  for (auto& provider : db::list_providers(db)) {
    if (provider.provider_type == kLocalProviderType) return provider;
  }
  db_log::info("🌱 [db] Seeding default Ollama provider...");
  models::CreateProviderRequest req;
  req.name = "Ollama";
  req.provider_type = std::string(kLocalProviderType);
  req.base_url = options.local_server_url;
  req.description = "Local Ollama instance";
  req.is_enabled = true;

  // A provider of a built-in type is created under its fixed id, and a deleted one holding that id is
  // brought back in place by the store; the re-key only matters if the type ever stops being built in.
  const std::string fixed_id = system_uuid(fmt::format("lumadrift.provider.{}", kLocalProviderType));
  auto created = db::create_provider(db, req);
  // The final id has to be in the returned object: seed_local_models looks for existing models by
  // it and stores it in each new one.
  created.id = rekey(db.main(), "providers", fixed_id, created.id);
  return created;
}

// Returns false when the pass ends here (the local provider already has models).
bool seed_local_models(const Database& db, const models::Provider& provider, const SeedOptions& options) {
  const auto models = db::list_models(db);
  // Only models of this provider count; those of other providers do not stop discovery. Returning
  // false ends the whole pass, so prompts and the permission mode are not reached either.
  if (std::any_of(models.begin(), models.end(), [&](const auto& m) { return m.provider_id == provider.id; })) {
    db_log::info("✅ [db] Models already exist for provider, skipping model seed");
    if (db::list_assistants(db).empty()) {
      db_log::warn("⚠️  [db] No assistants found, but models exist. You may need to manually create assistants.");
    }
    return false;
  }

  db_log::info("🌱 [db] Checking for local Ollama models...");
  // Declared outside the try block so that a failed request and an empty answer both leave it
  // empty and share the path below. Errors from creating the rows are raised outside that block
  // and are not swallowed.
  std::vector<seed::DiscoveredModel> found;
  try {
    found = seed::discover_local_models(provider.base_url.value_or(options.local_server_url), options);
    if (found.empty()) {
      db_log::warn("⚠️  [db] No models found in local Ollama");
    } else {
      db_log::info("✅ [db] Found {} local Ollama models", found.size());
    }
  } catch (const Error& e) {
    db_log::warn("⚠️  [db] Could not connect to local Ollama: {}", e.message());
  }

  if (found.empty()) {
    db_log::warn("⚠️  [db] Ollama not available, no models seeded. User will configure via onboarding.");
    // True lets the caller go on to the prompts. As no model was stored, the next start asks the
    // server again.
    return true;
  }
  db_log::info("🌱 [db] Creating models from local Ollama...");
  for (const auto& m : found) {
    models::CreateModelRequest req;
    // The display name, such as "Llama3.2 3B", is kept apart from the server's own name,
    // "llama3.2:3b", which goes into `model_id`.
    req.name = m.name;
    req.provider_id = provider.id;
    req.model_id = m.id;
    req.description = m.description;
    req.is_starred = false;
    const auto model = db::create_model(db, req);
    db_log::info("✅ [db] Created model: {}", model.name);
  }
  return true;
}

void seed_prompts(const Database& db) {
  // One live prompt, even one the user wrote, is enough to skip the library, so deleting single
  // default prompts is not undone at the next start.
  if (!db::list_prompts(db).empty()) {
    db_log::info("✅ [db] Prompts already exist, skipping prompt seed");
    return;
  }
  db_log::info("🌱 [db] Seeding default prompts...");
  for (const auto& entry : kDefaultPrompts) {
    const std::string fixed_id = default_prompt_id(entry.name);
    // Decided for each entry, so a library that is partly deleted and partly never created is
    // completed correctly.
    if (is_tombstone(db.main(), "prompts", fixed_id)) {
      // The user deleted the whole library; its rows come back in place instead of a second copy.
      const std::string now = now_rfc3339();
      // The row returns with the built-in text and without its star, so earlier edits to it are
      // replaced. Its id and creation time are not touched.
      db.main().execute(
          "UPDATE prompts SET name = ?, content = ?, description = ?, category = ?, is_system = 1, is_starred = 0, "
          "updated_at = ?, deleted_at = NULL WHERE id = ?",
          entry.name, entry.content, entry.description, entry.category, now, fixed_id);
    } else {
      models::CreatePromptRequest req;
      req.name = std::string(entry.name);
      req.content = std::string(entry.content);
      req.description = std::string(entry.description);
      req.category = std::string(entry.category);
      req.is_system = true;
      const auto prompt = db::create_prompt(db, req);
      rekey(db.main(), "prompts", fixed_id, prompt.id);
    }
    db_log::info("✅ [db] Created prompt: {} ({})", entry.name, entry.category);
  }
}

}  // namespace

void db::seed_default_data(const Database& db) { seed_default_data(db, SeedOptions{}); }

void db::seed_default_data(const Database& db, const SeedOptions& options) {
  // Must be read before seed_self_user, which makes sure a self user exists; read afterwards, it
  // would be false even on a first run.
  const bool fresh = !get_self_user(db).has_value();
  seed_self_user(db);
  const auto provider = seed_local_provider(db, options);
  if (!seed_local_models(db, provider, options)) return;
  db_log::info("✅ [db] Skipping assistant seed - users will create their own assistants");
  seed_prompts(db);
  // Both conditions matter: `fresh` keeps a setting that was removed later from coming back, and
  // the lookup keeps a value that is already stored from being overwritten.
  if (fresh && !get_setting(db, "default_permission_mode")) {
    db_log::info("🌱 [db] Seeding default permission mode: auto");
    set_setting(db, "default_permission_mode", "auto");
  }
  db_log::info("🎉 [db] Seeding complete!");
}

}  // namespace lumadrift::app
