/*
 * Supplies the field tables for providers, models and parameter presets and for the requests that
 * create or change them, and extracts the sampling values from a preset. A stored record and its
 * create request have separate tables, so the request's table decides which keys a caller can set
 * at all. The update request differs from the rest by flagging most fields with kDefault, which
 * lets read_record accept an object without them.
 */
#include "app/src/models/provider.h"

namespace lumadrift::app::models {

const RecordSchema& record_schema(const Provider*) {
  using R = Provider;
  static const FieldDef fields[] = {
      field<&R::id>("id"),
      field<&R::name>("name"),
      field<&R::provider_type>("provider_type"),
      field<&R::api_key>("api_key"),
      field<&R::base_url>("base_url"),
      field<&R::api_style>("api_style"),
      field<&R::description>("description"),
      field<&R::is_enabled>("is_enabled"),
      field<&R::created_at>("created_at"),
      field<&R::updated_at>("updated_at"),
  };
  static const RecordSchema schema{"Provider", fields};
  return schema;
}

const RecordSchema& record_schema(const CreateProviderRequest*) {
  using R = CreateProviderRequest;
  // Leaves out id and the timestamps: such keys in a request match no entry and are skipped
  // unread.
  static const FieldDef fields[] = {
      field<&R::name>("name"),
      field<&R::provider_type>("provider_type"),
      field<&R::api_key>("api_key"),
      field<&R::base_url>("base_url"),
      field<&R::api_style>("api_style"),
      field<&R::description>("description"),
      field<&R::is_enabled>("is_enabled"),
  };
  static const RecordSchema schema{"CreateProviderRequest", fields};
  return schema;
}

const RecordSchema& record_schema(const Model*) {
  using R = Model;
  static const FieldDef fields[] = {
      field<&R::id>("id"),
      field<&R::name>("name"),
      field<&R::provider_id>("provider_id"),
      field<&R::model_id>("model_id"),
      field<&R::description>("description"),
      field<&R::is_starred>("is_starred"),
      field<&R::is_deleted>("is_deleted"),
      field<&R::created_at>("created_at"),
      field<&R::updated_at>("updated_at"),
  };
  static const RecordSchema schema{"Model", fields};
  return schema;
}

const RecordSchema& record_schema(const CreateModelRequest*) {
  using R = CreateModelRequest;
  // There is no is_deleted here, so a request cannot create a model that is already marked
  // deleted; the key would be ignored.
  static const FieldDef fields[] = {
      field<&R::name>("name"),
      field<&R::provider_id>("provider_id"),
      field<&R::model_id>("model_id"),
      field<&R::description>("description"),
      field<&R::is_starred>("is_starred"),
  };
  static const RecordSchema schema{"CreateModelRequest", fields};
  return schema;
}

const RecordSchema& record_schema(const ModelParameterPreset*) {
  using R = ModelParameterPreset;
  // temperature to presence_penalty are optional numbers, so an unset value stays distinct from 0.
  static const FieldDef fields[] = {
      field<&R::id>("id"),
      field<&R::name>("name"),
      field<&R::description>("description"),
      field<&R::temperature>("temperature"),
      field<&R::max_tokens>("max_tokens"),
      field<&R::top_p>("top_p"),
      field<&R::frequency_penalty>("frequency_penalty"),
      field<&R::presence_penalty>("presence_penalty"),
      field<&R::additional_params>("additional_params"),
      field<&R::is_system>("is_system"),
      field<&R::is_default>("is_default"),
      field<&R::created_at>("created_at"),
      field<&R::updated_at>("updated_at"),
  };
  static const RecordSchema schema{"ModelParameterPreset", fields};
  return schema;
}

const RecordSchema& record_schema(const CreateModelParameterPresetRequest*) {
  using R = CreateModelParameterPresetRequest;
  // is_system is missing on purpose of the table's rule: a key without an entry is skipped, so
  // sending it does not mark the new preset as a system one.
  static const FieldDef fields[] = {
      field<&R::name>("name"),
      field<&R::description>("description"),
      field<&R::temperature>("temperature"),
      field<&R::max_tokens>("max_tokens"),
      field<&R::top_p>("top_p"),
      field<&R::frequency_penalty>("frequency_penalty"),
      field<&R::presence_penalty>("presence_penalty"),
      field<&R::additional_params>("additional_params"),
      field<&R::is_default>("is_default"),
  };
  static const RecordSchema schema{"CreateModelParameterPresetRequest", fields};
  return schema;
}

const RecordSchema& record_schema(const UpdateModelParameterPresetRequest*) {
  using R = UpdateModelParameterPresetRequest;
  // With kDefault a missing key is no error and the field keeps its initial state, which is how a
  // Patch can tell "not sent" from null. For {"top_p":null} only the reader of top_p runs, and the
  // other eight fields stay untouched. name and is_default are plain optionals and make no such
  // distinction.
  static const FieldDef fields[] = {
      field<&R::name>("name"),
      field<&R::description>("description", kDefault),
      field<&R::temperature>("temperature", kDefault),
      field<&R::max_tokens>("max_tokens", kDefault),
      field<&R::top_p>("top_p", kDefault),
      field<&R::frequency_penalty>("frequency_penalty", kDefault),
      field<&R::presence_penalty>("presence_penalty", kDefault),
      field<&R::additional_params>("additional_params", kDefault),
      field<&R::is_default>("is_default"),
  };
  static const RecordSchema schema{"UpdateModelParameterPresetRequest", fields};
  return schema;
}

ModelParameters model_parameters_from(const ModelParameterPreset& preset) {
  // The braces fill the members by position, so this order must match ModelParameters. top_p,
  // frequency_penalty and presence_penalty share one type, and swapping two of them would still
  // compile. Empty optionals are copied as empty; no default is put in their place.
  return ModelParameters{preset.temperature,       preset.max_tokens,       preset.top_p,
                         preset.frequency_penalty, preset.presence_penalty, preset.additional_params};
}

}  // namespace lumadrift::app::models
