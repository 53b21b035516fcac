// The parameter preset store: named sampling parameters, at most one of them the default, and the
// system presets that the store never changes or deletes.

#include "app/src/db/parameter_presets.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/src/db/database.h"
#include "app/src/db/soft_delete.h"
#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {

std::optional<models::RawJson> additional_params_from_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = try_parse_json(*text, DuplicateKeys::KeepLast);
  if (!parsed) return std::nullopt;
  return models::RawJson{parsed->dump()};
}

models::ModelParameterPreset preset_from_row(const sqlite::Statement& row, std::string_view prefix) {
  const auto col = [prefix](std::string_view name) { return std::string(prefix).append(name); };
  models::ModelParameterPreset p;
  p.id = row.get<std::string>(col("id"));
  p.name = row.get<std::string>(col("name"));
  p.description = row.get<std::optional<std::string>>(col("description"));
  p.temperature = row.get<std::optional<double>>("temperature");
  p.max_tokens = row.get<std::optional<int64_t>>("max_tokens");
  p.top_p = row.get<std::optional<double>>("top_p");
  p.frequency_penalty = row.get<std::optional<double>>("frequency_penalty");
  p.presence_penalty = row.get<std::optional<double>>("presence_penalty");
  p.additional_params = additional_params_from_text(row.get<std::optional<std::string>>("additional_params"));
  p.is_system = row.get<int32_t>(col("is_system")) != 0;
  p.is_default = row.get<int32_t>(col("is_default")) != 0;
  p.created_at = row.get<std::string>(col("created_at"));
  p.updated_at = row.get<std::string>(col("updated_at"));
  return p;
}

namespace {

models::ModelParameterPreset read_preset(const sqlite::Statement& row) { return preset_from_row(row, ""); }

std::optional<models::ModelParameterPreset> read_one(sqlite::Connection& c, std::string_view sql,
                                                     const std::string& arg) {
  auto st = c.query(sql, arg);
  if (!st.step()) return std::nullopt;
  return read_preset(st);
}

constexpr std::string_view kGetLive =
    "SELECT * FROM model_parameter_presets WHERE model_parameter_presets.deleted_at IS NULL AND id = ?";

void clear_defaults_on(sqlite::Connection& c, const std::string& keep_id, const std::string& now) {
  c.execute(
      "UPDATE model_parameter_presets SET is_default = 0, updated_at = ? WHERE is_default = 1 AND deleted_at IS NULL "
      "AND id != ?",
      now, keep_id);
}

// A parameter value of an update: nullopt = not given, holding nullopt = clear, else the value.
template <typename T>
void bind_three_state(sqlite::Statement& st, int& index, const std::optional<std::optional<T>>& value) {
  if (!value) return;
  st.bind(index++, *value);
}

}  // namespace

std::optional<models::ModelParameterPreset> db::get_model_parameter_preset(const Database& db, const std::string& id) {
  auto c = db.main().acquire();
  return read_one(*c, kGetLive, id);
}

std::optional<models::ModelParameterPreset> db::get_default_model_parameter_preset(const Database& db) {
  auto c = db.main().acquire();
  auto st = c->query(
      "SELECT * FROM model_parameter_presets WHERE model_parameter_presets.deleted_at IS NULL AND is_default = 1 "
      "LIMIT 1");
  if (!st.step()) return std::nullopt;
  return read_preset(st);
}

std::vector<models::ModelParameterPreset> db::list_model_parameter_presets(const Database& db) {
  auto c = db.main().acquire();
  auto st = c->query(
      "SELECT * FROM model_parameter_presets WHERE model_parameter_presets.deleted_at IS NULL "
      "ORDER BY is_default DESC, is_system DESC, name ASC");
  std::vector<models::ModelParameterPreset> out;
  while (st.step()) out.push_back(read_preset(st));
  return out;
}

void db::clear_default_presets(const Database& db, const std::string& keep_id, const std::string& now) {
  auto c = db.main().acquire();
  clear_defaults_on(*c, keep_id, now);
}

// Moving the default flag clears the old default and sets the new one in one immediate transaction:
// no reader sees two defaults or none, and two writers making different presets the default queue up
// instead of leaving both flagged.
models::ModelParameterPreset db::set_default_model_parameter_preset(const Database& db, const std::string& id) {
  auto c = db.main().acquire();
  sqlite::Transaction tx(*c, sqlite::Transaction::Mode::Immediate);
  auto preset = read_one(*c, kGetLive, id);
  if (!preset) throw Error("Preset not found");
  // Already the default: nothing to write, so no change to sync.
  if (preset->is_default) return *preset;
  const std::string now = now_rfc3339();
  clear_defaults_on(*c, preset->id, now);
  c->execute("UPDATE model_parameter_presets SET is_default = 1, updated_at = ? WHERE id = ? AND deleted_at IS NULL",
             now, preset->id);
  auto updated = read_one(*c, kGetLive, id);
  if (!updated) throw Error("Failed to retrieve updated preset");
  tx.commit();
  return *updated;
}

models::ModelParameterPreset db::create_model_parameter_preset(const Database& db,
                                                               const models::CreateModelParameterPresetRequest& req) {
  const std::string id = uuid_v7();
  const std::string now = now_rfc3339();
  const bool is_default = req.is_default.value_or(false);
  std::optional<std::string> additional;
  if (req.additional_params) additional = req.additional_params->text;

  auto c = db.main().acquire();
  // One transaction when the new preset becomes the default, so a refused insert (a name already
  // taken) leaves the old default in place.
  sqlite::Transaction tx(*c, is_default ? sqlite::Transaction::Mode::Immediate : sqlite::Transaction::Mode::Deferred);
  if (is_default) clear_defaults_on(*c, id, now);
  c->execute(
      "INSERT INTO model_parameter_presets (id, name, description, temperature, max_tokens, top_p, frequency_penalty, "
      "presence_penalty, additional_params, is_system, is_default, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?)",
      id, req.name, req.description, req.temperature, req.max_tokens, req.top_p, req.frequency_penalty,
      req.presence_penalty, additional, is_default ? 1 : 0, now, now);
  auto created = read_one(*c, kGetLive, id);
  if (!created) throw Error("Failed to retrieve created preset");
  tx.commit();
  return *created;
}

models::ModelParameterPreset db::update_model_parameter_preset(const Database& db, const std::string& id,
                                                               const models::UpdateModelParameterPresetRequest& req) {
  const std::string now = now_rfc3339();
  const bool make_default = req.is_default.value_or(false);

  auto c = db.main().acquire();
  // Immediate: the row is read before it is written, and a deferred transaction cannot wait for a
  // concurrent writer once it holds a read lock (SQLite answers "database is locked" at once).
  sqlite::Transaction tx(*c, sqlite::Transaction::Mode::Immediate);
  auto preset = read_one(*c, kGetLive, id);
  if (!preset) throw Error("Preset not found");
  if (preset->is_system) throw Error("Cannot modify system presets");
  if (make_default) clear_defaults_on(*c, id, now);

  std::vector<std::string_view> sets;
  if (req.name) sets.push_back("name = ?");
  if (req.description) sets.push_back("description = ?");
  if (req.temperature) sets.push_back("temperature = ?");
  if (req.max_tokens) sets.push_back("max_tokens = ?");
  if (req.top_p) sets.push_back("top_p = ?");
  if (req.frequency_penalty) sets.push_back("frequency_penalty = ?");
  if (req.presence_penalty) sets.push_back("presence_penalty = ?");
  if (req.additional_params) sets.push_back("additional_params = ?");
  if (req.is_default) sets.push_back("is_default = ?");

  if (sets.empty()) {
    tx.commit();
    return *preset;
  }
  sets.push_back("updated_at = ?");

  auto st = c->prepare(
      fmt::format("UPDATE model_parameter_presets SET {} WHERE id = ? AND deleted_at IS NULL", fmt::join(sets, ", ")));
  int index = 1;
  if (req.name) st.bind(index++, *req.name);
  bind_three_state(st, index, req.description);
  bind_three_state(st, index, req.temperature);
  bind_three_state(st, index, req.max_tokens);
  bind_three_state(st, index, req.top_p);
  bind_three_state(st, index, req.frequency_penalty);
  bind_three_state(st, index, req.presence_penalty);
  if (req.additional_params) {
    if (*req.additional_params) {
      st.bind(index++, (*req.additional_params)->text);
    } else {
      st.bind(index++, sqlite::null);
    }
  }
  if (req.is_default) st.bind(index++, *req.is_default ? 1 : 0);
  st.bind(index++, now);
  st.bind(index++, id);
  st.execute();

  auto updated = read_one(*c, kGetLive, id);
  if (!updated) throw Error("Failed to retrieve updated preset");
  tx.commit();
  return *updated;
}

// The checks and the delete see one state: an assistant that takes up the preset meanwhile (its
// create checks the preset in a transaction of its own) either lands first and stops the delete, or
// waits and then finds the preset gone.
void db::delete_model_parameter_preset(const Database& db, const std::string& id) {
  auto c = db.main().acquire();
  sqlite::Transaction tx(*c, sqlite::Transaction::Mode::Immediate);
  auto preset = read_one(*c, kGetLive, id);
  if (!preset) throw Error("Preset not found");
  if (preset->is_system) throw Error("Cannot delete system presets");
  if (preset->is_default) throw Error("Cannot delete the default preset; set another default first");
  const auto users = c->query_value<int64_t>(
      "SELECT COUNT(*) FROM assistants WHERE assistants.deleted_at IS NULL AND model_parameter_preset_id = ?", id);
  if (users.value_or(0) > 0) throw Error::format("Cannot delete preset: {} assistant(s) are using it", *users);
  c->execute(tombstone_update("model_parameter_presets", "id = ?2 AND deleted_at IS NULL"), now_rfc3339(), id);
  tx.commit();
}

}  // namespace lumadrift::app
