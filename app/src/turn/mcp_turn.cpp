/*
 * Connects a turn to its MCP servers and turns what they offer into tools on the turn's config.
 * The turn setup loads the wanted servers, reports their state to the page, writes tool
 * definitions to disk, then attaches a schema tool, a resource reader and a tool caller as the
 * results call for them. Servers that need sign-in or cannot be reached travel beside the
 * connected ones, so one failing server does not end the setup. Both notifiers are callbacks that
 * run later, during tool calls, and therefore own copies of what they need.
 */
#include "app/src/turn/mcp_turn.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "app/src/db/tools.h"
#include "app/src/mcp/tool_mirror.h"
#include "app/src/mcp/tools/mcp_resource_read.h"
#include "app/src/mcp/tools/mcp_schema.h"
#include "app/src/turn/turn_tools.h"
#include "platform/base/blake3.h"
#include "platform/base/debug_quote.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"
#include "platform/runtime/runtime.h"

namespace lumadrift::app::chat {

using agent::permission::McpToolHints;
using nlohmann::json;

namespace {

// Checks for the key before indexing, because operator[] on a const json object must not be given
// a missing key. A non-object, a missing key and a non-string value all give nullopt, so callers
// need no check of their own on what a server sent.
std::optional<std::string> text_member(const json& value, const char* key) {
  if (value.is_object() && value.contains(key) && value[key].is_string()) return value[key].get<std::string>();
  return std::nullopt;
}

// Accepts real booleans only: the string "true" or the number 1 counts as no hint at all.
std::optional<bool> hint(const json& annotations, const char* key) {
  if (annotations.contains(key) && annotations[key].is_boolean()) return annotations[key].get<bool>();
  return std::nullopt;
}

// Keeps one pair per item, in order. A missing URI or name becomes an empty string instead of
// dropping the item.
std::vector<std::pair<std::string, std::string>> uri_pairs(const std::vector<json>& items, const char* uri_key) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(items.size());
  for (const auto& item : items)
    out.emplace_back(text_member(item, uri_key).value_or(""), text_member(item, "name").value_or(""));
  return out;
}

McpClientEntry entry_of(const McpServerConnection& connection) {
  // Every managed connection carries its handler; a bare one answers no server requests.
  agent::mcp::LumaDriftClientHandler handler =
      connection.handler ? *connection.handler : agent::mcp::LumaDriftClientHandler(connection.tool.name, nullptr);
  // Taken before the return statement, which moves the handler away.
  auto progress = handler.progress();
  return McpClientEntry{connection.tool.name, connection.peer, connection.call_options, std::move(progress),
                        std::move(handler)};
}

}  // namespace

// Returns nullopt when the rows cannot be read, when no enabled MCP row is left, or when the
// manager reports neither a connection nor a failure. If every server failed there is still a
// result, since the caller has to report those failures.
std::optional<McpLoadResult> load_mcp_tools_by_ids(McpConnectionManager& manager, const Database& db,
                                                   const std::vector<std::string>& ids, const std::string& scope,
                                                   const runtime::CancellationToken& cancel) {
  LD_LOG_INFO("🔌 [mcp] Loading {} MCP server(s) by IDs", ids.size());
  std::vector<models::Tool> rows;
  try {
    rows = db::get_tools_by_ids(db, ids);
  } catch (const std::exception& e) {
    LD_LOG_WARN("⚠️ [mcp] Failed to get MCP server configs: {}", e.what());
    return std::nullopt;
  }
  // Ids may name tools of other types or disabled rows; these are dropped silently and appear in
  // none of the result's lists.
  std::erase_if(rows, [](const models::Tool& row) { return row.type != "mcp" || !row.is_enabled; });
  if (rows.empty()) return std::nullopt;

  ConnectedServers outcome = manager.connect_multiple(rows, kConnectLimit, scope, cancel);
  if (outcome.connected.empty() && outcome.failed.empty()) return std::nullopt;

  McpLoadResult result;
  for (const auto& failure : outcome.failed) {
    // A server lands in exactly one group. Unreachable ones fill two parallel lists: the names go
    // to the schema tool, the ids to the page's event.
    if (failure.auth_required)
      result.needs_sign_in.emplace_back(failure.server_id, failure.server_name);
    else {
      result.unreachable.push_back(failure.server_name);
      result.unreachable_ids.push_back(failure.server_id);
    }
  }
  if (!result.needs_sign_in.empty()) {
    std::string pairs = "[";
    for (size_t i = 0; i < result.needs_sign_in.size(); ++i) {
      if (i) pairs += ", ";
      pairs += fmt::format("({}, {})", debug_quote(result.needs_sign_in[i].first),
                           debug_quote(result.needs_sign_in[i].second));
    }
    LD_LOG_WARN("🔐 [mcp] {} server(s) need sign-in: {}", result.needs_sign_in.size(), pairs + "]");
  }

  for (auto& [connection, tools] : outcome.connected) {
    const std::string& name = connection.tool.name;
    result.server_ids_by_name[name] = connection.tool.id;
    if (connection.tools_left_out.any()) result.tools_left_out[connection.tool.id] = connection.tools_left_out;
    result.resources_by_server[name] = {connection.resources, connection.resource_templates};
    const auto config = connection.tool.parse_mcp_config();
    // A missing config or an unset flag counts as not trusted.
    const bool trusted = config && config->trust_annotations.value_or(false);
    for (const auto& tool : *tools) {
      const std::string tool_name = text_member(tool, "name").value_or("");
      McpToolHints hints;
      if (tool.contains("annotations") && tool["annotations"].is_object()) {
        const auto read_only = hint(tool["annotations"], "readOnlyHint");
        const auto destructive = hint(tool["annotations"], "destructiveHint");
        // Hints are filled in only when at least one of the two is true. For example, readOnlyHint
        // true alone gives {true, false, trusted}, while destructiveHint false alone leaves the
        // default hints, without the trust flag.
        if (read_only.value_or(false)) {
          hints = McpToolHints{true, destructive.value_or(false), trusted};
        } else if (destructive.value_or(false)) {
          hints = McpToolHints{false, true, trusted};
        }
      }
      // A grant covers the tool as it was described when the user allowed it: a new description is
      // a new tool.
      hints.fingerprint = blake3_hex(text_member(tool, "description").value_or("")).substr(0, 16);
      result.tool_hints[McpToolHints::key(name, tool_name)] = std::move(hints);
      // Only the joined name: a server's tool named like one of ours ("bash", "read") must never
      // rename our own calls in the display, the stored steps or their replay to the model.
      result.tool_servers[fmt::format("{}/{}", name, tool_name)] = name;
    }
    // The entry is a copy made from the connection, while the tool list is handed on through its
    // pointer.
    result.clients.emplace_back(tools, entry_of(connection));
  }
  return result;
}

// Builds the callback that forwards a server's progress report to the page. With an empty emitter
// it does nothing.
McpProgressNotifier mcp_progress_notifier(EventEmitter emit, std::string conversation_id) {
  return [emit = std::move(emit), conversation_id = std::move(conversation_id)](const std::string& server,
                                                                                const std::string& tool,
                                                                                const json& report) {
    if (!emit) return;
    // A report without progress counts as 0. A total or message of the wrong type is sent as null,
    // so both keys are present in the event whatever the server sent.
    const json progress = report.contains("progress") ? report["progress"] : json(0);
    const json total = report.contains("total") && report["total"].is_number() ? report["total"] : json(nullptr);
    const json message =
        report.contains("message") && report["message"].is_string() ? report["message"] : json(nullptr);
    emit("mcp-tool-progress", json{{"conversation_id", conversation_id},
                                   {"server_name", server},
                                   {"tool_name", fmt::format("mcp__{}__{}", sanitize_server_name(server), tool)},
                                   {"progress", progress},
                                   {"total", total},
                                   {"message", message}});
  };
}

// Builds the callback for a sign-in failure in the middle of a turn. It looks the server up by
// name, because tool calls know the name while the manager and the page need the id.
McpAuthFailureNotifier mcp_auth_failure_notifier(EventEmitter emit, std::string conversation_id,
                                                 std::shared_ptr<McpConnectionManager> manager,
                                                 std::map<std::string, std::string> server_ids_by_name) {
  return [emit = std::move(emit), conversation_id = std::move(conversation_id), manager = std::move(manager),
          ids = std::move(server_ids_by_name)](const std::string& server) {
    auto it = ids.find(server);
    if (it == ids.end()) return;
    // Runs as a detached task, so the failing tool call does not wait for the disconnect. The task
    // holds its own copies, the manager's shared pointer among them, since it may outlive both the
    // turn and this callback.
    runtime::spawn([emit, conversation_id, manager, id = it->second, server] {
      // Dropped first, so that the page hears of it only once the next turn will connect afresh.
      if (manager) manager->disconnect(id);
      if (emit)
        emit("mcp-auth-required",
             json{{"conversation_id", conversation_id}, {"server_id", id}, {"server_name", server}});
    }).detach();
  };
}

// Returns the map from "server/tool" names to server names, empty when there is nothing to
// connect. Roots are set before loading, so that they are in place when the connections are made.
McpToolServers configure_mcp_turn(const Database& db, const McpTurnInput& in, AgentConfig& config) {
  const std::vector<std::string> ids = mcp_candidate_ids(in.tool_ids);
  if (ids.empty() || !in.manager) return {};
  // Each conversation has its own connection to a server, and that connection's root is this
  // conversation's folder only.
  for (const auto& id : ids) in.manager->set_server_root(id, in.conversation_id, in.root);

  auto loaded = load_mcp_tools_by_ids(*in.manager, db, ids, in.conversation_id, in.cancel);
  if (!loaded) return {};
  McpLoadResult& result = *loaded;

  for (const auto& [id, name] : result.needs_sign_in) {
    LD_LOG_WARN("🔐 [agent_streaming] MCP server {} needs sign-in, emitting mcp-auth-required", id);
    if (in.emit)
      in.emit("mcp-auth-required",
              json{{"conversation_id", in.conversation_id}, {"server_id", id}, {"server_name", name}});
  }
  // Sent even when no server connected but some were unreachable, so the page learns of those. If
  // sign-in is the only outcome, the events above are all it gets.
  if ((!result.server_ids_by_name.empty() || !result.unreachable_ids.empty()) && in.emit) {
    std::vector<std::string> connected;
    for (const auto& [name, id] : result.server_ids_by_name) connected.push_back(id);
    // The map is ordered by server name, so the ids have to be sorted separately to come out in a
    // stable order.
    std::sort(connected.begin(), connected.end());
    json left_out = json::array();
    for (const auto& [id, counts] : result.tools_left_out) {
      left_out.push_back(json{{"server_id", id},
                              {"over_limit", counts.over_limit},
                              {"over_limit_at_least", counts.over_limit_at_least},
                              {"bad_name", counts.bad_name},
                              {"bad_schema", counts.bad_schema}});
    }
    in.emit("mcp-servers-connected", json{{"conversation_id", in.conversation_id},
                                          {"server_ids", connected},
                                          {"tools_left_out", left_out},
                                          {"not_ready", result.unreachable_ids}});
  }
  // Replaces the whole table, so hints of servers that are not part of this turn do not linger.
  if (in.hints) *in.hints->write() = result.tool_hints;

  size_t total_tools = 0;
  for (const auto& [tools, entry] : result.clients) total_tools += tools->size();
  LD_LOG_INFO("🔌 [agent_streaming] Loaded {} MCP tools from {} server(s)", total_tools, result.clients.size());

  {
    std::error_code ec;
    // The error_code overload does not throw for file system errors: a failure is logged and the
    // turn goes on.
    std::filesystem::create_directories(in.definitions_dir, ec);
    if (ec) LD_LOG_WARN("⚠️ [agent_streaming] Failed to create mcp-tools dir: {}", ec.message());
  }

  std::vector<McpServerCatalog> catalog;
  auto resource_clients = std::make_shared<McpResourceReadTool::Clients>();
  std::map<std::string, McpClientEntry> tool_entries;
  for (const auto& [tools, entry] : result.clients) {
    const std::string& name = entry.server_name;
    std::vector<json> resources, templates;
    if (auto it = result.resources_by_server.find(name); it != result.resources_by_server.end()) {
      std::tie(resources, templates) = it->second;
    }
    // A server that connected but offers no tools, resources or templates gets no catalog entry.
    if (tools->empty() && resources.empty() && templates.empty()) continue;
    if (!resources.empty() || !templates.empty()) resource_clients->insert_or_assign(name, entry);
    try {
      sync_tool_definitions(in.definitions_dir, name, *tools);
    } catch (const Error& e) {
      LD_LOG_WARN("⚠️ [agent_streaming] Failed to sync tool definitions for server '{}': {}", name, e.chain());
      // Gives up this server's catalog entry and tool entries only; the loop goes on with the next
      // server.
      continue;
    }
    McpServerCatalog server{name, {}, uri_pairs(resources, "uri"), uri_pairs(templates, "uriTemplate")};
    for (const auto& tool : *tools) {
      const std::string tool_name = text_member(tool, "name").value_or("");
      // Keyed by the joined name, so two servers can each have a tool "search" without clashing.
      // If one server lists a name twice, the later entry replaces the earlier.
      tool_entries.insert_or_assign(fmt::format("{}/{}", name, tool_name), entry);
      server.tools.emplace_back(tool_name, text_member(tool, "description").value_or("No description"));
    }
    catalog.push_back(std::move(server));
  }

  // The schema tool is also attached when the catalog is empty but some server is unavailable,
  // since it is what carries the unavailable names.
  if (!catalog.empty() || !result.needs_sign_in.empty() || !result.unreachable.empty()) {
    std::vector<std::string> sign_in_names;
    for (const auto& [id, name] : result.needs_sign_in) sign_in_names.push_back(name);
    config.mcp_schema = std::make_shared<McpSchemaTool>(
        McpSchemaTool(std::move(catalog), utf8_or_replacement(in.definitions_dir.native()))
            .with_unavailable(std::move(sign_in_names), result.unreachable));
    if (!resource_clients->empty()) {
      McpResourceReadTool reader(resource_clients);
      if (in.tool_output_dir)
        reader = reader.with_spill_target(agent::mcp::SpillTarget{*in.tool_output_dir, "tool-output"});
      config = std::move(config).with_mcp_resource_read(std::make_shared<McpResourceReadTool>(std::move(reader)));
    }
  }
  // Servers with resources alone add no entries here, so a turn with only such servers gets no
  // tool caller.
  if (!tool_entries.empty()) {
    auto clients = std::make_shared<McpToolUseTool::Clients>(std::move(tool_entries));
    auto tool = McpToolUseTool(clients)
                    .with_auth_failure_notifier(
                        mcp_auth_failure_notifier(in.emit, in.conversation_id, in.manager, result.server_ids_by_name))
                    .with_progress_notifier(mcp_progress_notifier(in.emit, in.conversation_id));
    // The with_ call consumes the config and returns the extended one, so the result must be
    // assigned back to the caller's reference.
    config = std::move(config).with_mcp_tool_use(std::make_shared<McpToolUseTool>(std::move(tool)));
  }
  // The explicit move is needed because a member reached through a reference is not moved on
  // return by itself. It comes last, after the other uses of the result.
  return std::move(result.tool_servers);
}

}  // namespace lumadrift::app::chat
