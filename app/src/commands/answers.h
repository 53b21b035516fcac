#pragma once
// The answers of the commands whose handlers assemble them from parts (MCP servers, web search,
// the sandbox and shell environment, the settings store): one record per answer, so the handler
// writes its JSON through the record's field table and the page's contract types it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/models/record.h"

namespace lumadrift::app::answers {

// One tool of an MCP server, as the settings list it.
struct McpToolInfo {
  std::string name;
  std::optional<std::string> description;
};
const models::RecordSchema& record_schema(const McpToolInfo*);

// What probing an HTTP MCP server found: "ok", "needs_oauth" with the sign-in endpoints, or "error".
struct McpProbeResult {
  std::string status = "ok";
  std::optional<std::string> error;
  std::optional<std::string> authorization_server_url;
  std::optional<std::string> authorization_endpoint;
  std::optional<std::string> token_endpoint;
  std::optional<std::string> registration_endpoint;
  std::optional<std::vector<std::string>> scopes_supported;
};
const models::RecordSchema& record_schema(const McpProbeResult*);

struct McpOAuthStatus {
  bool is_authorized = false;
  std::optional<int64_t> token_expires_at;  // Unix seconds
};
const models::RecordSchema& record_schema(const McpOAuthStatus*);

// The page opens `auth_url`; the loopback listener waits on `redirect_uri`.
struct McpOAuthStart {
  std::string auth_url;
  std::string redirect_uri;
};
const models::RecordSchema& record_schema(const McpOAuthStart*);

struct McpPromptArgumentInfo {
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  bool required = false;
};
const models::RecordSchema& record_schema(const McpPromptArgumentInfo*);

struct McpPromptInfo {
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::vector<McpPromptArgumentInfo> arguments;
};
const models::RecordSchema& record_schema(const McpPromptInfo*);

// The prompts of one connected server.
struct McpServerPrompts {
  std::string server_id;
  std::string server_name;
  std::vector<McpPromptInfo> prompts;
};
const models::RecordSchema& record_schema(const McpServerPrompts*);

// A search engine of the settings; `is_default` marks the region's default.
struct SearchProviderInfo {
  std::string id;
  std::string name;
  bool is_default = false;
};
const models::RecordSchema& record_schema(const SearchProviderInfo*);

struct WebSearchHit {
  std::string title;
  std::string url;
  std::string snippet;
};
const models::RecordSchema& record_schema(const WebSearchHit*);

struct WebSearchAnswer {
  std::string query;
  std::string provider;
  std::vector<WebSearchHit> results;
  uint64_t total_results = 0;
};
const models::RecordSchema& record_schema(const WebSearchAnswer*);

// `backend` names the sandbox in use; null when none is available.
struct SandboxStatus {
  bool available = false;
  std::optional<std::string> backend;
};
const models::RecordSchema& record_schema(const SandboxStatus*);

// The shell environment's variables: always passed, passed by the user's choice, and set names the
// user might want to pass.
struct BashEnvironment {
  std::vector<std::string> allowlist;
  std::vector<std::string> passthrough;
  std::vector<std::string> suggestions;
};
const models::RecordSchema& record_schema(const BashEnvironment*);

// A figure ready to embed: one line of SVG, its size, whether it moves, and how many unsafe parts
// were removed.
struct PreparedFigure {
  std::string svg;
  double width = 0;
  double height = 0;
  bool animated = false;
  uint64_t removed = 0;
};
const models::RecordSchema& record_schema(const PreparedFigure*);

// One row of get_all_settings.
struct SettingEntry {
  std::string key;
  std::string value;
};
const models::RecordSchema& record_schema(const SettingEntry*);

}  // namespace lumadrift::app::answers
