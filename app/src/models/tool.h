#pragma once
// Rows of the tools table (built-in agent tools and MCP servers) and the MCP server configuration
// kept as JSON text in a row's "config" column.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/models/record.h"

namespace lumadrift::app::models {

enum class McpTransportType { Http, Stdio };
std::span<const std::string_view> enum_names(const McpTransportType*);
// "Http" / "Stdio", for log lines.
std::string_view debug_name(McpTransportType type);

enum class McpAuthType { None, Bearer, Oauth };
std::span<const std::string_view> enum_names(const McpAuthType*);

// State of the OAuth authorisation of an HTTP server (the tokens live in the row's auth_token).
struct OAuthMetadata {
  std::string authorization_server_url;
  std::optional<std::string> client_id;
  std::optional<std::vector<std::string>> scopes;
  std::optional<int64_t> token_expires_at;  // Unix seconds
  std::optional<std::string> token_endpoint;
  bool is_authorized = false;
};
const RecordSchema& record_schema(const OAuthMetadata*);

// How an MCP server is reached. Unset optional keys are left out of the written JSON; the connection
// code applies their meaning (tool_call_timeout_secs 30, reset_timeout_on_progress true,
// max_tool_call_duration_secs 600, trust_annotations false, prefer_2026_protocol false).
struct McpConfig {
  McpTransportType transport = McpTransportType::Http;
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> args;
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::string> cwd;
  std::optional<McpAuthType> auth_type;
  std::optional<OAuthMetadata> oauth_metadata;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<uint64_t> tool_call_timeout_secs;
  std::optional<bool> reset_timeout_on_progress;
  std::optional<uint64_t> max_tool_call_duration_secs;
  std::optional<bool> trust_annotations;
  std::optional<bool> prefer_2026_protocol;
  // A client registered beforehand at the server's authorisation server, used in place of dynamic
  // registration; the secret is stored sealed, like the `env` and `headers` values.
  std::optional<std::string> oauth_client_id;
  std::optional<std::string> oauth_client_secret;
  // The https URL of a client metadata document published for this program, used as the client id
  // where the authorisation server takes such ids.
  std::optional<std::string> oauth_client_metadata_url;

  // Compact JSON text, keys in field order, unset keys left out.
  std::string to_json() const;
};
const RecordSchema& record_schema(const McpConfig*);

// The page's copy of OAuthMetadata inside the server form.
struct OAuthMetadataDto {
  std::string authorization_server_url;
  std::optional<std::string> client_id;
  std::optional<std::vector<std::string>> scopes;
  std::optional<int64_t> token_expires_at;
  std::optional<std::string> token_endpoint;
  bool is_authorized = false;
};
const RecordSchema& record_schema(const OAuthMetadataDto*);

// The server form of the settings screen: the keys of McpConfig with looser types. A missing key
// and null both mean unset.
struct McpServerConfig {
  std::string transport;
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> args;
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::string> cwd;
  std::optional<std::string> auth_type;
  std::optional<OAuthMetadataDto> oauth_metadata;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<uint64_t> tool_call_timeout_secs;
  std::optional<bool> reset_timeout_on_progress;
  std::optional<uint64_t> max_tool_call_duration_secs;
  std::optional<bool> trust_annotations;
  std::optional<bool> prefer_2026_protocol;
  std::optional<std::string> oauth_client_id;
  std::optional<std::string> oauth_client_secret;
  std::optional<std::string> oauth_client_metadata_url;

  // Exactly "stdio" is stdio, every other text http; auth types other than "oauth" and "bearer"
  // become "none"; every other key is copied.
  McpConfig to_mcp_config() const;
};
const RecordSchema& record_schema(const McpServerConfig*);

struct Tool {
  std::string id;
  std::string name;
  std::string type;  // "builtin" or "mcp"
  std::optional<std::string> endpoint;
  std::optional<std::string> config;  // McpConfig JSON text
  std::optional<std::string> description;
  bool is_enabled = true;
  std::optional<std::string> auth_token;  // sealed credential; never written to JSON
  std::string created_at;
  std::string updated_at;

  // The configuration of an MCP row; nullopt when the row has none, or (after one logged error line
  // that does not show the text) when the stored text does not read.
  std::optional<McpConfig> parse_mcp_config() const;
};
const RecordSchema& record_schema(const Tool*);

}  // namespace lumadrift::app::models
