/*
 * Maps tools and their MCP server settings to and from JSON. The settings exist in two shapes:
 * McpServerConfig, which holds transport and authentication kind as plain strings and writes
 * absent values as null, and McpConfig, which uses enums and leaves absent values out.
 * to_mcp_config turns the first into the second, McpConfig::to_json gives its text, and
 * Tool::parse_mcp_config reads such text back from a tool's config. The field tables decide key
 * order, array positions and what is omitted.
 */
#include "app/src/models/tool.h"

#include <array>

#include "platform/log/logger.h"

namespace lumadrift::app::models {

// The names are the accepted spellings, and their order is the one shown in errors such as
// "expected `http` or `stdio`". The array is static because the returned span only points at it.
std::span<const std::string_view> enum_names(const McpTransportType*) {
  static constexpr std::array<std::string_view, 2> kNames{"http", "stdio"};
  return kNames;
}

std::string_view debug_name(McpTransportType type) { return type == McpTransportType::Http ? "Http" : "Stdio"; }

std::span<const std::string_view> enum_names(const McpAuthType*) {
  static constexpr std::array<std::string_view, 3> kNames{"none", "bearer", "oauth"};
  return kNames;
}

// The optional fields are left out when absent, but is_authorized is required: metadata without it
// fails the read of the whole config.
const RecordSchema& record_schema(const OAuthMetadata*) {
  using R = OAuthMetadata;
  static const FieldDef fields[] = {
      field<&R::authorization_server_url>("authorization_server_url"),
      field<&R::client_id>("client_id", kOmitWhenAbsent),
      field<&R::scopes>("scopes", kOmitWhenAbsent),
      field<&R::token_expires_at>("token_expires_at", kOmitWhenAbsent),
      field<&R::token_endpoint>("token_endpoint", kOmitWhenAbsent),
      field<&R::is_authorized>("is_authorized"),
  };
  static const RecordSchema schema{"OAuthMetadata", fields};
  return schema;
}

const RecordSchema& record_schema(const McpConfig*) {
  using R = McpConfig;
  // Settings added after the first eight may be left off the end of the array form.
  static const FieldDef fields[] = {
      field<&R::transport>("transport"),
      field<&R::command>("command", kOmitWhenAbsent),
      field<&R::args>("args", kOmitWhenAbsent),
      field<&R::env>("env", kOmitWhenAbsent),
      field<&R::cwd>("cwd", kOmitWhenAbsent),
      field<&R::auth_type>("auth_type", kOmitWhenAbsent),
      field<&R::oauth_metadata>("oauth_metadata", kOmitWhenAbsent),
      field<&R::headers>("headers", kOmitWhenAbsent),
      field<&R::tool_call_timeout_secs>("tool_call_timeout_secs", kOmitWhenAbsent | kDefault),
      field<&R::reset_timeout_on_progress>("reset_timeout_on_progress", kOmitWhenAbsent | kDefault),
      field<&R::max_tool_call_duration_secs>("max_tool_call_duration_secs", kOmitWhenAbsent | kDefault),
      field<&R::trust_annotations>("trust_annotations", kOmitWhenAbsent | kDefault),
      field<&R::prefer_2026_protocol>("prefer_2026_protocol", kOmitWhenAbsent | kDefault),
      field<&R::oauth_client_id>("oauth_client_id", kOmitWhenAbsent | kDefault),
      field<&R::oauth_client_secret>("oauth_client_secret", kOmitWhenAbsent | kDefault),
      field<&R::oauth_client_metadata_url>("oauth_client_metadata_url", kOmitWhenAbsent | kDefault),
  };
  static const RecordSchema schema{"McpConfig", fields};
  return schema;
}

// Same fields and order as OAuthMetadata but without kOmitWhenAbsent, so a missing client_id is
// written as null and the key set stays constant.
const RecordSchema& record_schema(const OAuthMetadataDto*) {
  using R = OAuthMetadataDto;
  static const FieldDef fields[] = {
      field<&R::authorization_server_url>("authorization_server_url"),
      field<&R::client_id>("client_id"),
      field<&R::scopes>("scopes"),
      field<&R::token_expires_at>("token_expires_at"),
      field<&R::token_endpoint>("token_endpoint"),
      field<&R::is_authorized>("is_authorized"),
  };
  static const RecordSchema schema{"OAuthMetadataDto", fields};
  return schema;
}

// Without kDefault on the later settings, the array form needs a place for each of the sixteen
// fields, unlike McpConfig, which accepts eight.
const RecordSchema& record_schema(const McpServerConfig*) {
  using R = McpServerConfig;
  static const FieldDef fields[] = {
      field<&R::transport>("transport"),
      field<&R::command>("command"),
      field<&R::args>("args"),
      field<&R::env>("env"),
      field<&R::cwd>("cwd"),
      field<&R::auth_type>("auth_type"),
      field<&R::oauth_metadata>("oauth_metadata"),
      field<&R::headers>("headers"),
      field<&R::tool_call_timeout_secs>("tool_call_timeout_secs"),
      field<&R::reset_timeout_on_progress>("reset_timeout_on_progress"),
      field<&R::max_tool_call_duration_secs>("max_tool_call_duration_secs"),
      field<&R::trust_annotations>("trust_annotations"),
      field<&R::prefer_2026_protocol>("prefer_2026_protocol"),
      field<&R::oauth_client_id>("oauth_client_id"),
      field<&R::oauth_client_secret>("oauth_client_secret"),
      field<&R::oauth_client_metadata_url>("oauth_client_metadata_url"),
  };
  static const RecordSchema schema{"McpServerConfig", fields};
  return schema;
}

McpConfig McpServerConfig::to_mcp_config() const {
  McpConfig out;
  // Only the exact text "stdio" selects Stdio; any other text becomes Http and raises no error,
  // whereas reading a McpConfig refuses an unknown name.
  out.transport = transport == "stdio" ? McpTransportType::Stdio : McpTransportType::Http;
  out.command = command;
  out.args = args;
  out.env = env;
  out.cwd = cwd;
  // An absent auth_type stays absent and is then left out of the JSON, which differs from None,
  // written as "none". Text other than "oauth" or "bearer" maps to None.
  if (auth_type) {
    out.auth_type = *auth_type == "oauth"    ? McpAuthType::Oauth
                    : *auth_type == "bearer" ? McpAuthType::Bearer
                                             : McpAuthType::None;
  }
  if (oauth_metadata) {
    const auto& m = *oauth_metadata;
    // The values are matched by position, so their order must follow the member order of
    // OAuthMetadata.
    out.oauth_metadata = OAuthMetadata{m.authorization_server_url, m.client_id,      m.scopes,
                                       m.token_expires_at,         m.token_endpoint, m.is_authorized};
  }
  out.headers = headers;
  out.tool_call_timeout_secs = tool_call_timeout_secs;
  out.reset_timeout_on_progress = reset_timeout_on_progress;
  out.max_tool_call_duration_secs = max_tool_call_duration_secs;
  out.trust_annotations = trust_annotations;
  out.prefer_2026_protocol = prefer_2026_protocol;
  out.oauth_client_id = oauth_client_id;
  out.oauth_client_secret = oauth_client_secret;
  out.oauth_client_metadata_url = oauth_client_metadata_url;
  return out;
}

// The models:: prefix is needed: inside the class the plain name finds this member, which takes no
// argument and hides the free function.
std::string McpConfig::to_json() const { return models::to_json(*this); }

const RecordSchema& record_schema(const Tool*) {
  using R = Tool;
  // kSkipWrite keeps auth_token out of the written JSON while the field stays part of the record.
  static const FieldDef fields[] = {
      field<&R::id>("id"),
      field<&R::name>("name"),
      field<&R::type>("type"),
      field<&R::endpoint>("endpoint"),
      field<&R::config>("config"),
      field<&R::description>("description"),
      field<&R::is_enabled>("is_enabled"),
      field<&R::auth_token>("auth_token", kSkipWrite),
      field<&R::created_at>("created_at"),
      field<&R::updated_at>("updated_at"),
  };
  static const RecordSchema schema{"Tool", fields};
  return schema;
}

// Gives nullopt both for a tool without config and for one whose config cannot be read; only the
// second case leaves a log entry, so callers cannot tell them apart from the result.
std::optional<McpConfig> Tool::parse_mcp_config() const {
  if (!config) return std::nullopt;
  try {
    return read_json_text<McpConfig>(*config);
  } catch (const RecordError& e) {
    LD_LOG_ERROR("Failed to parse MCP config for tool '{}' (id={}): {}", name, id, e.message());
    return std::nullopt;
  }
}

}  // namespace lumadrift::app::models
