#pragma once
// Row reading shared by the parameter preset store and the assistant store, which embeds a preset
// in each assistant it reads. The store operations (namespace db) live in parameter_presets.cpp.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/models/provider.h"
#include "platform/sqlite/forward.h"

namespace lumadrift::app {

// A preset's additional request parameters from their stored text: compact JSON, or absent when the
// column is NULL or its text is not JSON (a damaged value must not make the preset unreadable).
std::optional<models::RawJson> additional_params_from_text(const std::optional<std::string>& text);

// A preset from a result row. Its own columns are read as `prefix` + their name (the assistant join
// names them "preset_id", "preset_name", ...); the sampling values and additional parameters keep
// their plain names in both queries.
models::ModelParameterPreset preset_from_row(const sqlite::Statement& row, std::string_view prefix);

}  // namespace lumadrift::app

namespace lumadrift::app::db {

// at most one live default; system presets are read-only.
std::optional<models::ModelParameterPreset> get_model_parameter_preset(const Database& db, const std::string& id);
std::optional<models::ModelParameterPreset> get_default_model_parameter_preset(const Database& db);
std::vector<models::ModelParameterPreset> list_model_parameter_presets(const Database& db);
void clear_default_presets(const Database& db, const std::string& keep_id, const std::string& now);
models::ModelParameterPreset set_default_model_parameter_preset(const Database& db, const std::string& id);
models::ModelParameterPreset create_model_parameter_preset(const Database& db,
                                                           const models::CreateModelParameterPresetRequest& req);
models::ModelParameterPreset update_model_parameter_preset(const Database& db, const std::string& id,
                                                           const models::UpdateModelParameterPresetRequest& req);
void delete_model_parameter_preset(const Database& db, const std::string& id);

}  // namespace lumadrift::app::db
