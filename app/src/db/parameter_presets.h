#pragma once
// Row reading shared by the parameter preset store and the assistant store, which embeds a preset
// in each assistant it reads. The `Database` methods live in parameter_presets.cpp.

#include <optional>
#include <string>
#include <string_view>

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
