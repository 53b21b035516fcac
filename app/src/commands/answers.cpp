/*
 * Describes each answer struct as a named table that pairs field names with struct members, so
 * that generic code can handle the structs without knowing their layout. There is one overload per
 * struct, and all follow the same pattern: a static field array, a static schema built from it,
 * and a returned reference. The tables are built on first use and shared by all later callers.
 */
#include "app/src/commands/answers.h"

namespace lumadrift::app::answers {

using models::field;
using models::FieldDef;
using models::RecordSchema;

// The pointer only selects the overload by its type. It is unnamed and never read, so a typed null
// pointer is enough and no object has to exist.
const RecordSchema& record_schema(const McpToolInfo*) {
  // A function-local static is initialised once, even when several threads make the first call
  // together. Declaring the array before the schema also means that it is destroyed after it, so
  // the schema never outlives its fields.
  static const FieldDef fields[] = {field<&McpToolInfo::name>("name"), field<&McpToolInfo::description>("description")};
  // The schema name is a plain literal, not derived from the type, so renaming the struct leaves
  // this text as it was.
  static const RecordSchema schema{"McpToolInfo", fields};
  return schema;
}

const RecordSchema& record_schema(const McpProbeResult*) {
  // The member is a template argument, so a misspelled member doesn't compile. The string beside
  // it is unchecked: a typo there builds and simply gives the field another name.
  static const FieldDef fields[] = {
      field<&McpProbeResult::status>("status"),
      field<&McpProbeResult::error>("error"),
      field<&McpProbeResult::authorization_server_url>("authorization_server_url"),
      field<&McpProbeResult::authorization_endpoint>("authorization_endpoint"),
      field<&McpProbeResult::token_endpoint>("token_endpoint"),
      field<&McpProbeResult::registration_endpoint>("registration_endpoint"),
      field<&McpProbeResult::scopes_supported>("scopes_supported"),
  };
  static const RecordSchema schema{"McpProbeResult", fields};
  // The reference stays valid until static objects are destroyed at exit, so callers may keep it,
  // and repeated calls return the same object.
  return schema;
}

const RecordSchema& record_schema(const McpOAuthStatus*) {
  static const FieldDef fields[] = {field<&McpOAuthStatus::is_authorized>("is_authorized"),
                                    field<&McpOAuthStatus::token_expires_at>("token_expires_at")};
  static const RecordSchema schema{"McpOAuthStatus", fields};
  return schema;
}

const RecordSchema& record_schema(const McpOAuthStart*) {
  // The array size is deduced from the list, so a new field needs one more entry here and no count
  // to update.
  static const FieldDef fields[] = {field<&McpOAuthStart::auth_url>("auth_url"),
                                    field<&McpOAuthStart::redirect_uri>("redirect_uri")};
  static const RecordSchema schema{"McpOAuthStart", fields};
  return schema;
}

const RecordSchema& record_schema(const McpPromptArgumentInfo*) {
  static const FieldDef fields[] = {
      field<&McpPromptArgumentInfo::name>("name"),
      field<&McpPromptArgumentInfo::title>("title"),
      field<&McpPromptArgumentInfo::description>("description"),
      field<&McpPromptArgumentInfo::required>("required"),
  };
  static const RecordSchema schema{"McpPromptArgumentInfo", fields};
  return schema;
}

const RecordSchema& record_schema(const McpPromptInfo*) {
  // Some names also occur in the argument schema above. They don't clash, because each schema has
  // its own array.
  static const FieldDef fields[] = {
      field<&McpPromptInfo::name>("name"),
      field<&McpPromptInfo::title>("title"),
      field<&McpPromptInfo::description>("description"),
      field<&McpPromptInfo::arguments>("arguments"),
  };
  static const RecordSchema schema{"McpPromptInfo", fields};
  return schema;
}

const RecordSchema& record_schema(const McpServerPrompts*) {
  static const FieldDef fields[] = {
      field<&McpServerPrompts::server_id>("server_id"),
      field<&McpServerPrompts::server_name>("server_name"),
      field<&McpServerPrompts::prompts>("prompts"),
  };
  static const RecordSchema schema{"McpServerPrompts", fields};
  return schema;
}

const RecordSchema& record_schema(const SearchProviderInfo*) {
  static const FieldDef fields[] = {
      field<&SearchProviderInfo::id>("id"),
      field<&SearchProviderInfo::name>("name"),
      field<&SearchProviderInfo::is_default>("is_default"),
  };
  static const RecordSchema schema{"SearchProviderInfo", fields};
  return schema;
}

const RecordSchema& record_schema(const WebSearchHit*) {
  static const FieldDef fields[] = {
      field<&WebSearchHit::title>("title"),
      field<&WebSearchHit::url>("url"),
      field<&WebSearchHit::snippet>("snippet"),
  };
  static const RecordSchema schema{"WebSearchHit", fields};
  return schema;
}

const RecordSchema& record_schema(const WebSearchAnswer*) {
  // The total is an entry of its own beside the results. Nothing here compares the two, so whoever
  // fills the struct must keep them consistent.
  static const FieldDef fields[] = {
      field<&WebSearchAnswer::query>("query"),
      field<&WebSearchAnswer::provider>("provider"),
      field<&WebSearchAnswer::results>("results"),
      field<&WebSearchAnswer::total_results>("total_results"),
  };
  static const RecordSchema schema{"WebSearchAnswer", fields};
  return schema;
}

const RecordSchema& record_schema(const SandboxStatus*) {
  static const FieldDef fields[] = {field<&SandboxStatus::available>("available"),
                                    field<&SandboxStatus::backend>("backend")};
  static const RecordSchema schema{"SandboxStatus", fields};
  return schema;
}

const RecordSchema& record_schema(const BashEnvironment*) {
  static const FieldDef fields[] = {
      field<&BashEnvironment::allowlist>("allowlist"),
      field<&BashEnvironment::passthrough>("passthrough"),
      field<&BashEnvironment::suggestions>("suggestions"),
  };
  static const RecordSchema schema{"BashEnvironment", fields};
  return schema;
}

const RecordSchema& record_schema(const PreparedFigure*) {
  // Two entries share a row here, so the array order runs left to right and then down: svg, width,
  // height, animated, removed.
  static const FieldDef fields[] = {
      field<&PreparedFigure::svg>("svg"),         field<&PreparedFigure::width>("width"),
      field<&PreparedFigure::height>("height"),   field<&PreparedFigure::animated>("animated"),
      field<&PreparedFigure::removed>("removed"),
  };
  static const RecordSchema schema{"PreparedFigure", fields};
  return schema;
}

const RecordSchema& record_schema(const SettingEntry*) {
  // A struct member without an entry in this array is missing from the schema, and the compiler
  // doesn't report it.
  static const FieldDef fields[] = {field<&SettingEntry::key>("key"), field<&SettingEntry::value>("value")};
  static const RecordSchema schema{"SettingEntry", fields};
  return schema;
}

}  // namespace lumadrift::app::answers
