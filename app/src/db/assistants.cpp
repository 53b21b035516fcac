// The assistant store: personas with their embedded parameter preset and their tool and skill links.
// A link table holds one row per pair for ever; unlinking tombstones it and linking again revives it.

#include "app/src/db/assistants.h"

#include <fmt/format.h>

#include "app/src/db/database.h"
#include "app/src/db/parameter_presets.h"
#include "app/src/db/soft_delete.h"
#include "app/src/models/assistant.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {

namespace {

// The preset's liveness stands in the join: an assistant whose preset was deleted stays listed, just
// without an embedded preset.
constexpr std::string_view kSelect =
    "SELECT a.id, a.name, a.role, a.description, a.system_prompt, a.user_prompt, a.model_id, "
    "a.model_parameter_preset_id, a.avatar_type, a.avatar_bg, a.avatar_text, a.avatar_image_path, "
    "a.avatar_image_url, a.group_name, a.is_starred, a.created_at, a.updated_at, p.id AS preset_id, "
    "p.name AS preset_name, p.description AS preset_description, p.temperature, p.max_tokens, p.top_p, "
    "p.frequency_penalty, p.presence_penalty, p.additional_params, p.is_system AS preset_is_system, "
    "p.is_default AS preset_is_default, p.created_at AS preset_created_at, p.updated_at AS preset_updated_at "
    "FROM assistants a LEFT JOIN model_parameter_presets p ON a.model_parameter_preset_id = p.id "
    "AND p.deleted_at IS NULL ";

// Reads columns by name, so the row must come from kSelect and a renamed alias there must be
// renamed here too. The link lists live in other tables: `tool_ids` and `skill_ids` are left for
// get_assistant and list_assistants to fill.
models::Assistant read_assistant(const sqlite::Statement& row) {
  models::Assistant a;
  a.id = row.get<std::string>("id");
  a.name = row.get<std::string>("name");
  a.role = row.get<std::optional<std::string>>("role");
  a.description = row.get<std::optional<std::string>>("description");
  a.system_prompt = row.get<std::string>("system_prompt");
  a.user_prompt = row.get<std::optional<std::string>>("user_prompt");
  a.model_id = row.get<std::string>("model_id");
  // The assistant's own column, kept even when the join found no live preset; `preset` is then
  // empty while this id is still set.
  a.model_parameter_preset_id = row.get<std::optional<std::string>>("model_parameter_preset_id");
  a.preset = db::extract_preset_from_row(row);
  a.avatar_type = row.get<std::string>("avatar_type");
  a.avatar_bg = row.get<std::optional<std::string>>("avatar_bg");
  a.avatar_text = row.get<std::optional<std::string>>("avatar_text");
  a.avatar_image_path = row.get<std::optional<std::string>>("avatar_image_path");
  a.avatar_image_url = row.get<std::optional<std::string>>("avatar_image_url");
  a.group_name = row.get<std::optional<std::string>>("group_name");
  a.is_starred = row.get<int32_t>("is_starred") != 0;
  a.created_at = row.get<std::string>("created_at");
  a.updated_at = row.get<std::string>("updated_at");
  return a;
}

// The two link tables differ only in their names; the texts are literals so that the tombstone
// helper accepts them.
struct LinkTable {
  // Takes the tombstone time as ?1 and the assistant id as ?2, the order in which replace_links
  // and delete_assistant bind them.
  std::string (*tombstone_live_links)();  // condition: assistant_id = ?2, live links only
  // Binds row id, assistant id, linked id and time, in that order; the time serves both stamps.
  std::string_view upsert;
  // Binds the assistant id and yields the linked id as column 0.
  std::string_view ids_of_one;
  // Yields the assistant id as column 0 and the linked id as column 1, which ids_of_all reads by
  // position.
  std::string_view ids_of_all;
};

// On a conflict the existing row keeps its id and the newly generated one is dropped. SQLite
// accepts this conflict target only with a unique index over exactly this pair of columns.
const LinkTable kToolLinks{
    [] { return tombstone_update("assistant_tools", "assistant_id = ?2 AND deleted_at IS NULL"); },
    "INSERT INTO assistant_tools (id, assistant_id, tool_id, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?4) "
    "ON CONFLICT(assistant_id, tool_id) DO UPDATE SET deleted_at = NULL, created_at = excluded.created_at, "
    "updated_at = excluded.updated_at",
    "SELECT tool_id FROM assistant_tools WHERE assistant_id = ? AND deleted_at IS NULL ORDER BY created_at ASC",
    "SELECT assistant_id, tool_id FROM assistant_tools WHERE deleted_at IS NULL ORDER BY created_at ASC",
};

// Parameter order and result columns must stay the same as in kToolLinks, since the helpers below
// use either table without knowing which.
const LinkTable kSkillLinks{
    [] { return tombstone_update("assistant_skills", "assistant_id = ?2 AND deleted_at IS NULL"); },
    "INSERT INTO assistant_skills (id, assistant_id, skill_id, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?4) "
    "ON CONFLICT(assistant_id, skill_id) DO UPDATE SET deleted_at = NULL, created_at = excluded.created_at, "
    "updated_at = excluded.updated_at",
    "SELECT skill_id FROM assistant_skills WHERE assistant_id = ? AND deleted_at IS NULL ORDER BY created_at ASC",
    "SELECT assistant_id, skill_id FROM assistant_skills WHERE deleted_at IS NULL ORDER BY created_at ASC",
};

// Tombstones the assistant's live links, then links (or revives) each listed id. Every link this call
// writes gets one time as `created_at` and `updated_at`, so sync sees the revival as a change.
void replace_links(sqlite::Connection& conn, const LinkTable& links, const std::string& assistant_id,
                   const std::vector<std::string>& ids) {
  // Tombstoning must come first, or it would also hit the links just written. With live links A
  // and B and the list B, C: both A and B are tombstoned, B is revived, C is inserted, and A stays
  // dead. The caller must hold a transaction around these statements.
  conn.execute(links.tombstone_live_links(), now_rfc3339(), assistant_id);
  const std::string linked_at = now_rfc3339();
  // An id listed twice meets its own row the second time and takes the conflict branch, so one row
  // remains. An empty list runs no upsert and leaves the assistant without live links.
  for (const auto& id : ids) conn.execute(links.upsert, uuid_v7(), assistant_id, id, linked_at);
}

// One assistant write (row and links) commits whole: an unknown tool id must not leave the row
// written with the old links half replaced.
void replace_links_in_transaction(sqlite::Pool& pool, const LinkTable& links, const std::string& assistant_id,
                                  const std::vector<std::string>& ids) {
  // The connection is declared before the transaction, so the transaction ends before the
  // connection is released. An exception from replace_links skips the commit.
  auto conn = pool.acquire();
  sqlite::Transaction tx(*conn, sqlite::Transaction::Mode::Immediate);
  replace_links(*conn, links, assistant_id, ids);
  tx.commit();
}

// Links written by one replace_links call share their `created_at`, so the ORDER BY does not
// settle their order among themselves. An unknown assistant gives an empty list, not an error.
std::vector<std::string> ids_of_one(sqlite::Pool& pool, const LinkTable& links, const std::string& assistant_id) {
  auto c = pool.acquire();
  auto st = c->query(links.ids_of_one, assistant_id);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.get<std::string>(0));
  return out;
}

// Groups the links of all assistants from a single query. An assistant without live links gets no
// key at all, so look ids up with find and treat a miss as an empty list.
std::unordered_map<std::string, std::vector<std::string>> ids_of_all(sqlite::Pool& pool, const LinkTable& links) {
  auto c = pool.acquire();
  auto st = c->query(links.ids_of_all);
  std::unordered_map<std::string, std::vector<std::string>> out;
  while (st.step()) out[st.get<std::string>(0)].push_back(st.get<std::string>(1));
  return out;
}

}  // namespace

std::optional<models::ModelParameterPreset> db::extract_preset_from_row(const sqlite::Statement& row) {
  // `preset_id` is the joined p.id, which the LEFT JOIN leaves NULL when no live preset matched.
  // Testing it first keeps preset_from_row away from a row whose preset columns are all NULL.
  if (!row.get<std::optional<std::string>>("preset_id")) return std::nullopt;
  return preset_from_row(row, "preset_");
}

// Deleted and unknown ids both give nullopt. The inner block gives its statement and connection
// back before the two link lookups acquire their own, so one call does not hold two pool
// connections at once.
std::optional<models::Assistant> db::get_assistant(const Database& db, const std::string& id) {
  std::optional<models::Assistant> assistant;
  {
    auto c = db.main().acquire();
    auto st = c->query(fmt::format("{}WHERE a.deleted_at IS NULL AND a.id = ? LIMIT 1", kSelect), id);
    if (!st.step()) return std::nullopt;
    assistant = read_assistant(st);
  }
  assistant->tool_ids = get_assistant_tool_ids(db, id);
  assistant->skill_ids = get_assistant_skill_ids(db, id);
  return assistant;
}

// Joins the links in memory: 50 assistants cost three queries here, where calling get_assistant
// for each would cost 150.
std::vector<models::Assistant> db::list_assistants(const Database& db) {
  std::vector<models::Assistant> out;
  {
    auto c = db.main().acquire();
    auto st = c->query(fmt::format("{}WHERE a.deleted_at IS NULL ORDER BY a.created_at DESC", kSelect));
    while (st.step()) out.push_back(read_assistant(st));
  }
  const auto tools = get_all_assistant_tool_ids(db);
  const auto skills = get_all_assistant_skill_ids(db);
  for (auto& a : out) {
    // A miss leaves the list empty, as for an assistant without links.
    if (auto it = tools.find(a.id); it != tools.end()) a.tool_ids = it->second;
    if (auto it = skills.find(a.id); it != skills.end()) a.skill_ids = it->second;
  }
  return out;
}

// Picks the preset, inserts the row and writes its links in one transaction, then reads the result
// back. A throw anywhere before the commit, such as for an unknown tool id, leaves no half-made
// assistant.
models::Assistant db::create_assistant(const Database& db, const models::CreateAssistantRequest& req) {
  const std::string id = uuid_v7();
  const std::string now = now_rfc3339();
  {
    auto conn = db.main().acquire();
    // Immediate mode takes SQLite's write lock at the start, so no other connection can delete the
    // preset between the check below and the insert.
    sqlite::Transaction tx(*conn, sqlite::Transaction::Mode::Immediate);
    std::optional<std::string> preset_id = req.model_parameter_preset_id;
    if (preset_id) {
      // A deleted preset would leave the new assistant pointing at a tombstone.
      if (!conn->query_value<int64_t>("SELECT 1 FROM model_parameter_presets WHERE id = ? AND deleted_at IS NULL",
                                      *preset_id)) {
        throw Error("Preset not found");
      }
    } else {
      // Finding no default is not an error: `preset_id` stays empty and the column is stored as
      // NULL.
      preset_id = conn->query_value<std::string>(
          "SELECT id FROM model_parameter_presets WHERE deleted_at IS NULL AND is_default = 1 LIMIT 1");
    }
    // `now` is bound twice, so a new row has equal creation and update times. An absent avatar
    // type is stored as "text" and an absent star as 0.
    conn->execute(
        "INSERT INTO assistants (id, name, role, description, system_prompt, user_prompt, model_id, "
        "model_parameter_preset_id, avatar_type, avatar_bg, avatar_text, avatar_image_path, avatar_image_url, "
        "group_name, is_starred, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, req.name, req.role, req.description, req.system_prompt, req.user_prompt, req.model_id, preset_id,
        req.avatar_type.value_or("text"), req.avatar_bg, req.avatar_text, req.avatar_image_path, req.avatar_image_url,
        req.group_name, req.is_starred.value_or(false) ? 1 : 0, now, now);
    if (req.tool_ids) replace_links(*conn, kToolLinks, id, *req.tool_ids);
    if (req.skill_ids) replace_links(*conn, kSkillLinks, id, *req.skill_ids);
    tx.commit();
  }
  // The read follows the commit and uses its own connection; it fills in the embedded preset and
  // the link lists, which the request does not carry in that form.
  auto created = get_assistant(db, id);
  if (!created) throw Error("Failed to retrieve created assistant");
  return *created;
}

// Replaces the whole row, not only the fields that were given: an absent optional field clears its
// column or resets it to the same fallback as in creation. An absent preset id clears the column
// too; the default preset is not chosen here. Link lists are the exception, see below.
models::Assistant db::update_assistant(const Database& db, const std::string& id,
                                       const models::CreateAssistantRequest& req) {
  {
    auto conn = db.main().acquire();
    sqlite::Transaction tx(*conn, sqlite::Transaction::Mode::Immediate);
    const int64_t changed = conn->execute(
        "UPDATE assistants SET name = ?, role = ?, description = ?, system_prompt = ?, user_prompt = ?, model_id = ?, "
        "model_parameter_preset_id = ?, avatar_type = ?, avatar_bg = ?, avatar_text = ?, avatar_image_path = ?, "
        "avatar_image_url = ?, group_name = ?, is_starred = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL",
        req.name, req.role, req.description, req.system_prompt, req.user_prompt, req.model_id,
        req.model_parameter_preset_id, req.avatar_type.value_or("text"), req.avatar_bg, req.avatar_text,
        req.avatar_image_path, req.avatar_image_url, req.group_name, req.is_starred.value_or(false) ? 1 : 0,
        now_rfc3339(), id);
    // A deleted (or unknown) assistant gets no links either: reviving links of a tombstone would
    // leave live rows under a deleted parent.
    if (changed == 0) throw Error("Assistant not found");
    // No list leaves the links as they are, while a present but empty list removes them all.
    if (req.tool_ids) replace_links(*conn, kToolLinks, id, *req.tool_ids);
    if (req.skill_ids) replace_links(*conn, kSkillLinks, id, *req.skill_ids);
    tx.commit();
  }
  // The transaction is over by now, so another connection may have deleted the assistant in
  // between; that case gives the same error as an unknown id.
  auto updated = get_assistant(db, id);
  if (!updated) throw Error("Assistant not found");
  return *updated;
}

// Uses one time for the assistant and its links, so their tombstones carry the same stamp. An
// unknown id matches no rows and passes without an error.
void db::delete_assistant(const Database& db, const std::string& id) {
  const std::string now = now_rfc3339();
  auto conn = db.main().acquire();
  sqlite::Transaction tx(*conn, sqlite::Transaction::Mode::Immediate);
  // The liveness condition makes a repeated delete change nothing, so the first deletion time
  // stays.
  conn->execute(tombstone_update("assistants", "id = ?2 AND deleted_at IS NULL"), now, id);
  // Links need their own tombstones because ids_of_one and ids_of_all look only at the link row's
  // `deleted_at`, not at the assistant's.
  conn->execute(kToolLinks.tombstone_live_links(), now, id);
  conn->execute(kSkillLinks.tombstone_live_links(), now, id);
  tx.commit();
}

// Makes the given list the full set of live tool links in a transaction of its own. The statements
// write only the link table, so the assistant row and its `updated_at` are not set here.
void db::sync_assistant_tools(const Database& db, const std::string& assistant_id,
                              const std::vector<std::string>& tool_ids) {
  replace_links_in_transaction(db.main(), kToolLinks, assistant_id, tool_ids);
}

// Same replacement as for tools, on the skill links; the two sets are independent and neither call
// touches the other.
void db::sync_assistant_skills(const Database& db, const std::string& assistant_id,
                               const std::vector<std::string>& skill_ids) {
  replace_links_in_transaction(db.main(), kSkillLinks, assistant_id, skill_ids);
}

std::vector<std::string> db::get_assistant_tool_ids(const Database& db, const std::string& assistant_id) {
  return ids_of_one(db.main(), kToolLinks, assistant_id);
}

std::vector<std::string> db::get_assistant_skill_ids(const Database& db, const std::string& assistant_id) {
  return ids_of_one(db.main(), kSkillLinks, assistant_id);
}

// Meant for whole lists, as in list_assistants; for a single assistant the lookup by id reads
// fewer rows.
std::unordered_map<std::string, std::vector<std::string>> db::get_all_assistant_tool_ids(const Database& db) {
  return ids_of_all(db.main(), kToolLinks);
}

std::unordered_map<std::string, std::vector<std::string>> db::get_all_assistant_skill_ids(const Database& db) {
  return ids_of_all(db.main(), kSkillLinks);
}

}  // namespace lumadrift::app
