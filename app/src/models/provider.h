#pragma once
// Providers, their models, parameter presets, and the requests that create and change them.

#include <cstdint>
#include <optional>
#include <string>

#include "app/src/models/conversation_settings.h"
#include "app/src/models/record.h"

namespace lumadrift::app::models {

struct Provider {
  std::string id;
  std::string name;
  std::string provider_type;
  std::optional<std::string> api_key;  // plain text in memory; sealed at rest by the store
  std::optional<std::string> base_url;
  std::optional<std::string> api_style;
  std::optional<std::string> description;
  bool is_enabled = true;
  std::string created_at;
  std::string updated_at;
};
const RecordSchema& record_schema(const Provider*);

struct CreateProviderRequest {
  std::string name;
  std::string provider_type;
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
  std::optional<std::string> api_style;
  std::optional<std::string> description;
  std::optional<bool> is_enabled;  // absent: stored enabled
};
const RecordSchema& record_schema(const CreateProviderRequest*);

struct Model {
  std::string id;
  std::string name;
  std::string provider_id;
  std::string model_id;
  std::optional<std::string> description;
  bool is_starred = false;
  bool is_deleted = false;
  std::string created_at;
  std::string updated_at;
};
const RecordSchema& record_schema(const Model*);

struct CreateModelRequest {
  std::string name;
  std::string provider_id;
  std::string model_id;
  std::optional<std::string> description;
  std::optional<bool> is_starred;  // absent: stored false
};
const RecordSchema& record_schema(const CreateModelRequest*);

struct ModelParameterPreset {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<double> temperature;
  std::optional<int64_t> max_tokens;
  std::optional<double> top_p;
  std::optional<double> frequency_penalty;
  std::optional<double> presence_penalty;
  std::optional<RawJson> additional_params;  // any JSON value, kept as its text
  bool is_system = false;
  bool is_default = false;
  std::string created_at;
  std::string updated_at;
};
const RecordSchema& record_schema(const ModelParameterPreset*);

struct CreateModelParameterPresetRequest {
  std::string name;
  std::optional<std::string> description;
  std::optional<double> temperature;
  std::optional<int64_t> max_tokens;
  std::optional<double> top_p;
  std::optional<double> frequency_penalty;
  std::optional<double> presence_penalty;
  std::optional<RawJson> additional_params;  // null is the same as absent
  std::optional<bool> is_default;
};
const RecordSchema& record_schema(const CreateModelParameterPresetRequest*);

// Seven of the nine fields tell a missing key (keep) from JSON null (clear the column).
struct UpdateModelParameterPresetRequest {
  std::optional<std::string> name;
  Patch<std::string> description;
  Patch<double> temperature;
  Patch<int64_t> max_tokens;
  Patch<double> top_p;
  Patch<double> frequency_penalty;
  Patch<double> presence_penalty;
  Patch<RawJson> additional_params;
  std::optional<bool> is_default;
};
const RecordSchema& record_schema(const UpdateModelParameterPresetRequest*);

// The sampling parameters of one turn (never serialised).
struct ModelParameters {
  std::optional<double> temperature;
  std::optional<int64_t> max_tokens;
  std::optional<double> top_p;
  std::optional<double> frequency_penalty;
  std::optional<double> presence_penalty;
  std::optional<RawJson> additional_params;
};

// Copies the five values and the additional parameters of a preset; nothing else of it.
ModelParameters model_parameters_from(const ModelParameterPreset& preset);

}  // namespace lumadrift::app::models
