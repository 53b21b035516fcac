// The MCP server commands of the settings screen: the stored server rows (create, edit, enable,
// delete), the probe and the tests of unsaved servers, the listing of a saved server's tools and
// prompts, a conversation's servers and dropping a live connection.
//
// The rows reach the page with the values of `env` and `headers` masked (config_secrets.h); the
// credential column never reaches it.

#include <fmt/format.h>

#include "agent-core/src/mcp/connection.h"
#include "agent-core/src/mcp/prompt.h"
#include "app/src/commands/answers.h"
#include "app/src/commands/handlers.h"
#include "app/src/db/conversation_settings.h"
#include "app/src/db/tools.h"
#include "app/src/mcp/config_secrets.h"
#include "app/src/mcp/manager.h"
#include "app/src/mcp/oauth.h"
#include "app/src/mcp/stdio_command.h"
#include "app/src/models/json_value.h"
#include "app/src/models/tool.h"
#include "app/src/state/app_state.h"
#include "platform/base/debug_quote.h"
#include "platform/log/logger.h"

namespace lumadrift::app::handlers {
namespace {

namespace amcp = agent::mcp;
using models::McpConfig;
using models::McpTransportType;

const Database& db(CommandCall& call) { return *call.state().db; }
McpConnectionManager& manager(CommandCall& call) { return *call.state().mcp_manager; }

// Rows leave this file through page_view, which is where the masking for the page happens;
// returning a models::Tool by another route would skip it.
json out(const models::Tool& row) { return models::to_json_value(page_view(row)); }
json out(const std::vector<models::Tool>& rows) {
  json list = json::array();
  for (const auto& row : rows) list.push_back(out(row));
  return list;
}

// Reduces the raw tool objects of a server to what the page shows. A missing name becomes an empty
// string, and a description that is absent or not a string stays unset instead of failing the
// whole list.
json tool_infos(const std::vector<json>& tools) {
  std::vector<answers::McpToolInfo> list;
  for (const auto& t : tools) {
    answers::McpToolInfo& info = list.emplace_back();
    info.name = t.value("name", std::string());
    if (t.contains("description") && t["description"].is_string())
      info.description = t["description"].get<std::string>();
  }
  return models::to_json_value(list);
}

// Lists variable names for the log and leaves out the values, which may be credentials. No map
// gives none, an empty map gives [], so the log tells the two apart.
std::string env_names(const std::optional<std::map<std::string, std::string>>& env) {
  if (!env) return "none";
  std::string out = "[";
  // The text starts as one bracket, so a size above 1 means that an entry is already there and a
  // comma is due.
  for (const auto& [name, value] : *env) out += (out.size() > 1 ? ", " : "") + debug_quote(name);
  return out + "]";
}

// Builds the log form of the arguments from masked words, since a token can be passed on a command
// line. An absent list reads the same as an empty one.
std::string args_text(const std::optional<std::vector<std::string>>& args) {
  std::string out = "[";
  for (const auto& word : masked_words(args.value_or(std::vector<std::string>{}))) {
    out += (out.size() > 1 ? ", " : "") + debug_quote(word);
  }
  return out + "]";
}

// Accepts an unset command because the connection test logs it before checking that there is one.
std::string command_text(const std::optional<std::string>& command) {
  return command ? debug_quote(masked_command(*command)) : std::string("(unset)");
}

// The stored configuration text of a created or edited server, from the form (if any) and, when
// editing, the stored configuration.
std::string build_config(const std::string& name, const std::optional<std::string>& endpoint,
                         const std::optional<models::McpServerConfig>& form, const std::optional<McpConfig>& stored,
                         bool editing) {
  // Works in three steps: pick the fields that belong to the transport, bring back secrets the
  // form sent masked, then seal and serialise. It writes nothing to the database, so an exception
  // here leaves the stored row as it was.
  const char* verb = editing ? "📝 Updating" : "🔌 Creating";
  McpConfig config;
  // Takes the STDIO branch on the form's word alone; any other transport text, and a missing form,
  // lead to the HTTP branch, which insists on an endpoint.
  if (form && form->transport == "stdio") {
    if (!form->command) throw Error("STDIO transport requires a command");
    LD_LOG_INFO("{} STDIO MCP server: {} (command: {}, env_vars: {}, args: {})", verb, name,
                command_text(form->command), env_names(form->env), args_text(form->args));
    // The form supplies the whole configuration here; from the stored one, only secrets that came
    // back masked can still be taken further down.
    config = form->to_mcp_config();
  } else {
    if (!endpoint) throw Error("HTTP transport requires an endpoint URL");
    LD_LOG_INFO("{} HTTP MCP server: {} at {}", verb, name, *endpoint);
    // Without a form the server keeps what it had (headers, limits); the form never changes the
    // authentication, which the OAuth and bearer-token commands own.
    const McpConfig* source = nullptr;
    // Declared outside the condition because source may point to it, and it has to live until the
    // fields are copied.
    McpConfig converted;
    if (form) {
      converted = form->to_mcp_config();
      source = &converted;
    } else if (stored) {
      source = &*stored;
    }
    // Fields are copied one by one so that the authentication fields of the form stay behind. A
    // new server without a form has no source and keeps the defaults of McpConfig.
    if (source) {
      config.headers = source->headers;
      config.tool_call_timeout_secs = source->tool_call_timeout_secs;
      config.reset_timeout_on_progress = source->reset_timeout_on_progress;
      config.max_tool_call_duration_secs = source->max_tool_call_duration_secs;
      config.trust_annotations = source->trust_annotations;
      config.prefer_2026_protocol = source->prefer_2026_protocol;
      config.oauth_client_id = source->oauth_client_id;
      config.oauth_client_secret = source->oauth_client_secret;
      config.oauth_client_metadata_url = source->oauth_client_metadata_url;
    }
    // Applies with or without a form, so editing the headers of a signed-in server does not sign
    // it out.
    if (stored) {
      config.auth_type = stored->auth_type;
      config.oauth_metadata = stored->oauth_metadata;
    }
  }
  // Must come before sealing: the page was given masks in place of values, and an unchanged field
  // returns as its mask. Sealed first, the mask itself would be stored as the secret.
  keep_masked_secrets(config, stored);
  seal_config_secrets(config);
  std::string text = config.to_json();
  // Logs the text through a mask, since it holds the arguments and environment of the server.
  if (form && form->transport == "stdio") LD_LOG_DEBUG("  Stored config JSON: {}", masked_config_text(text));
  return text;
}

models::McpServerConfig required_form(CommandCall& call) { return call.arg<models::McpServerConfig>("config"); }

}  // namespace

// ---- stored server rows ----

json create_mcp_server(CommandCall& call) {
  const auto name = call.arg<std::string>("name");
  const auto endpoint = call.arg<std::optional<std::string>>("endpoint");
  const auto description = call.arg<std::optional<std::string>>("description");
  const auto form = call.arg<std::optional<models::McpServerConfig>>("config");
  // Built before the row is inserted, so a form without a command or an endpoint fails with no row
  // created.
  const std::string config = build_config(name, endpoint, form, std::nullopt, false);
  return out(db::create_tool(db(call), models::CreateToolRequest{name, "mcp", endpoint, config, description, true}));
}

json update_mcp_server(CommandCall& call) {
  const auto id = call.arg<std::string>("id");
  const auto name = call.arg<std::string>("name");
  const auto endpoint = call.arg<std::optional<std::string>>("endpoint");
  const auto description = call.arg<std::optional<std::string>>("description");
  const auto form = call.arg<std::optional<models::McpServerConfig>>("config");
  // A request that omits the flag enables the server, even if it was disabled before the edit.
  const bool enabled = call.arg<std::optional<bool>>("isEnabled").value_or(true);
  manager(call).disconnect(id);
  const models::Tool current = db::get_tool(db(call), id);
  // The current row is read before the update because its configuration is the source of the kept
  // authentication and masked secrets.
  const std::string config = build_config(name, endpoint, form, current.parse_mcp_config(), true);
  return out(
      db::update_tool(db(call), id, models::CreateToolRequest{name, "mcp", endpoint, config, description, enabled}));
}

json get_mcp_server(CommandCall& call) { return out(db::get_tool(db(call), call.arg<std::string>("id"))); }
json list_mcp_servers(CommandCall& call) { return out(db::list_tools(db(call))); }
json toggle_mcp_server(CommandCall& call) {
  return out(db::toggle_tool_enabled(db(call), call.arg<std::string>("id")));
}
json set_all_tools_enabled(CommandCall& call) {
  return out(db::set_all_tools_enabled(db(call), call.arg<std::string>("toolType"), call.arg<bool>("enabled")));
}

json delete_mcp_server(CommandCall& call) {
  const auto id = call.arg<std::string>("id");
  LD_LOG_INFO("🗑️ Deleting MCP server: {}", id);
  // Read ahead of the deletion, because the notification at the end needs the name and the row
  // will be gone by then.
  std::optional<std::string> name;
  try {
    name = db::get_tool(db(call), id).name;
  } catch (const Error&) {
    // Not a live row: nothing of it is left to end.
  }
  manager(call).disconnect(id);
  db::delete_tool(db(call), id);
  // Without a live row the disconnect and the delete have still run, and the call answers null as
  // it does for a normal deletion.
  if (!name) return nullptr;
  // A sign-in begun for the server ends with it, listener included.
  std::shared_ptr<PendingOAuthState> flow;
  // A state without the map of sign-ins is accepted here, so deleting a server does not depend on
  // it.
  if (call.state().pending_oauth) {
    // The write guard lives for this block. The flow is moved out under it and closed after it is
    // released, so closing a listener does not hold up other sign-ins.
    auto pending = call.state().pending_oauth->write();
    if (auto it = pending->find(id); it != pending->end()) {
      flow = std::move(it->second);
      pending->erase(it);
    }
  }
  if (flow && flow->callback) flow->callback->close();
  manager(call).notify_server_removed(id, *name);
  return nullptr;
}

// ---- probe, tests and listings ----

json probe_mcp_endpoint(CommandCall& call) {
  const models::Tool row = db::get_tool(db(call), call.arg<std::string>("serverId"));
  // A configuration that cannot be parsed is replaced by the defaults, and the probe goes on
  // without custom headers or secrets from it.
  McpConfig config = row.parse_mcp_config().value_or(McpConfig{});
  answers::McpProbeResult result;
  // Reported as a result with an error status, not thrown, so the page can show it like any other
  // probe outcome.
  if (config.transport == McpTransportType::Stdio) {
    result.status = "error";
    result.error = "Probe only applies to HTTP transport";
    return models::to_json_value(result);
  }
  if (!row.endpoint) throw Error("HTTP MCP server has no endpoint");
  // The stored header values are sealed, so they have to be opened before the headers are built
  // from them.
  open_config_secrets(config, row.name);
  const http::Headers headers = config.headers ? amcp::usable_headers(*config.headers) : http::Headers{};
  // The custom headers go to the endpoint (and its own origin) only; discovery decides per request.
  const http::Client client;
  http::Request request;
  request.url = *row.endpoint;
  request.headers = headers;
  request.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(mcp_oauth::kOAuthRequestLimit);
  // 4 shifted left by 20 is 4194304 bytes, which bounds the memory an endpoint's answer can take.
  request.max_body_bytes = size_t{4} << 20;
  http::Response response;
  try {
    response = client.send(request);
  } catch (const std::exception& e) {
    // An endpoint that cannot be reached ends the command with an error, while a discovery that
    // fails further down becomes a result with an error status.
    throw Error(fmt::format("Failed to probe endpoint: {}", e.what()));
  }
  // Only 401 counts as a demand to sign in. Other statuses, a 200 and a 500 alike, return the
  // result as it was constructed.
  if (response.status != 401) return models::to_json_value(result);
  LD_LOG_INFO("🔐 Got 401 from {}, running OAuth discovery...", *row.endpoint);
  try {
    const auto found = mcp_oauth::discover(client, *row.endpoint, headers);
    LD_LOG_INFO("✅ OAuth discovery successful: AS={}", found.authorization_server);
    result.status = "needs_oauth";
    result.authorization_server_url = found.authorization_server;
    result.authorization_endpoint = found.authorization_endpoint;
    result.token_endpoint = found.token_endpoint;
    result.registration_endpoint = found.registration_endpoint;
    result.scopes_supported = found.scopes;
  } catch (const Error& e) {
    LD_LOG_WARN("❌ OAuth discovery failed: {}", e.message());
    result.status = "error";
    result.error = fmt::format("OAuth discovery failed: {}", e.message());
  }
  return models::to_json_value(result);
}

json test_mcp_connection(CommandCall& call) {
  const auto endpoint = call.arg<std::string>("endpoint");
  LD_LOG_INFO("🧪 Testing HTTP MCP connection to: {}", endpoint);
  try {
    return tool_infos(manager(call).test_http_connection(endpoint));
  } catch (const Error& e) {
    // Passes on the text of the whole chain of causes, so the person testing a server sees the
    // underlying reason as well as the outermost message. The other commands that connect do the
    // same.
    throw Error(e.chain());
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
}

json test_mcp_stdio_connection(CommandCall& call) {
  const auto form = required_form(call);
  LD_LOG_INFO("🧪 Testing STDIO MCP connection: {} (env_vars: {})", command_text(form.command), env_names(form.env));
  // Checked after the log line, which can show an unset command, and before the conversion and the
  // start of a process.
  if (!form.command) throw Error("STDIO transport requires a command");
  const McpConfig config = form.to_mcp_config();
  try {
    return tool_infos(manager(call).test_stdio_connection(config));
  } catch (const Error& e) {
    throw Error(e.chain());
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
}

json list_mcp_server_tools(CommandCall& call) {
  const models::Tool row = db::get_tool(db(call), call.arg<std::string>("id"));
  try {
    // The strings are copied into the answer within this one expression, so the result does not
    // point into the connection's tool list.
    return tool_infos(*manager(call).get_or_connect(row).tools);
  } catch (const Error& e) {
    throw Error(e.chain());
  }
}

json get_conversation_mcp_servers(CommandCall& call) {
  const auto settings = db::get_conversation_settings(db(call), call.arg<std::string>("conversationId"));
  // A conversation with no servers selected is answered without a second query.
  if (settings.enabled_mcp_server_ids.empty()) return json::array();
  return out(db::get_tools_by_ids(db(call), settings.enabled_mcp_server_ids));
}

json disconnect_mcp_server(CommandCall& call) {
  manager(call).disconnect(call.arg<std::string>("id"));
  return nullptr;
}

// ---- prompts ----

json list_mcp_prompts(CommandCall& call) {
  const auto rows = db::get_tools_by_ids(db(call), call.arg<std::vector<std::string>>("serverIds"));
  std::vector<answers::McpServerPrompts> entries;
  for (const auto& row : rows) {
    // The ids come from the page and may name rows of other types or disabled servers; those are
    // passed over without an error.
    if (row.type != "mcp" || !row.is_enabled) continue;
    McpServerConnection connection;
    try {
      connection = manager(call).get_or_connect(row);
    } catch (const Error& e) {
      // A server that cannot be reached costs its own entry and no more: the loop goes on, so one
      // broken server does not hide the prompts of the rest.
      LD_LOG_WARN("⚠️ Prompts unavailable for '{}': {}", row.name, e.chain());
      continue;
    }
    // Asked before listing, so a server that does not offer prompts causes no request and no
    // warning.
    if (!amcp::supports_prompts(connection.peer)) continue;
    std::vector<json> prompts;
    try {
      prompts = amcp::list_all_prompts_bounded(connection.peer, row.name);
    } catch (const Error& e) {
      LD_LOG_WARN("⚠️ Listing prompts of '{}' failed: {}", row.name, e.chain());
      continue;
    }
    // Servers without prompts get no entry, so each entry in the answer has at least one.
    if (prompts.empty()) continue;
    answers::McpServerPrompts& entry = entries.emplace_back();
    entry.server_id = row.id;
    entry.server_name = row.name;
    for (const auto& p : prompts) {
      const auto info = amcp::McpPromptInfo::from_json(p);
      // This local reference hides the function of the same name. It stays valid while the
      // arguments are appended, since entry.prompts does not grow until the next round.
      auto& out = entry.prompts.emplace_back(answers::McpPromptInfo{info.name, info.title, info.description, {}});
      for (const auto& a : info.arguments) out.arguments.push_back({a.name, a.title, a.description, a.required});
    }
  }
  return models::to_json_value(entries);
}

json get_mcp_prompt(CommandCall& call) {
  const models::Tool row = db::get_tool(db(call), call.arg<std::string>("serverId"));
  const auto name = call.arg<std::string>("name");
  const auto arguments = call.arg<std::map<std::string, std::string>>("arguments");
  McpServerConnection connection;
  try {
    connection = manager(call).get_or_connect(row);
  } catch (const Error& e) {
    throw Error(e.chain());
  }
  // Prefers the handler that belongs to the live connection and asks the manager for one only if
  // the connection carries none.
  const auto handler = connection.handler ? *connection.handler : manager(call).handler_for(row);
  try {
    return amcp::get_prompt_text(connection.peer, handler, name, arguments);
  } catch (const Error& e) {
    // Fetching the prompt reports its causes in the same form as a failed connection above, so the
    // page handles both alike.
    throw Error(e.chain());
  }
}

}  // namespace lumadrift::app::handlers
