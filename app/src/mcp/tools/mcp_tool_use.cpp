/*
 * Turns a model's request to run a tool on a connected MCP server into a JSON-RPC call and its
 * rendered text. The model's arguments are decoded into a record, their strings are screened, and
 * only then is the request sent with the peer, limits and progress registry of the server's entry.
 * That entry is copied out of a shared map under a read lock, so the lock is not held during the
 * remote call. Failures leave `call` as `llm::ToolError`, with separate wording for time-outs and
 * rejected credentials. The notifiers are optional and have to be attached before the tool is
 * shared.
 */
#include "app/src/mcp/tools/mcp_tool_use.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include <fmt/format.h>

#include "agent-core/src/bash_security/command_check.h"
#include "agent-core/src/mcp/result.h"
#include "agent-core/src/policy/path_policy.h"
#include "agent-core/src/tools/agent_tool.h"
#include "agent-core/src/tools/tool_args.h"
#include "agent-core/src/tools/tool_parameters.h"
#include "app/src/mcp/auth_error.h"
#include "platform/base/ascii.h"
#include "platform/log/logger.h"

namespace lumadrift::app {

using nlohmann::json;
namespace amcp = agent::mcp;
namespace tools = agent::tools;

namespace {

// Any JSON value of the model's arguments, taken as it is.
// NOLINTNEXTLINE(bugprone-exception-escape): the check misreads nlohmann::json's noexcept move constructor.
struct AnyJson {
  json value;
};

// Recurses through the parsed argument tree, so nesting is kept at any depth. Signed and unsigned
// integers stay separate kinds, which keeps values above the signed 64-bit maximum exact.
json to_json(const JsonNode& n) {
  switch (n.kind) {
    case JsonNode::Kind::Null: return nullptr;
    case JsonNode::Kind::Bool: return n.boolean;
    case JsonNode::Kind::Int: return n.int_value;
    case JsonNode::Kind::UInt: return n.uint_value;
    case JsonNode::Kind::Float: return n.float_value;
    case JsonNode::Kind::String: return n.string;
    case JsonNode::Kind::Array: {
      // Starting from an explicit array keeps an empty list as `[]`; a default-constructed json
      // would stay null. The object case below does the same for `{}`.
      json out = json::array();
      for (const auto& item : n.items) out.push_back(to_json(item));
      return out;
    }
    case JsonNode::Kind::Object: {
      json out = json::object();
      for (const auto& m : n.members) out[m.key] = to_json(m.value);
      return out;
    }
  }
  return nullptr;
}

}  // namespace
}  // namespace lumadrift::app

// The specialization stands outside the unnamed namespace because it must be declared in a
// namespace that encloses the primary template. It also has to come before `McpToolUseArgs`, whose
// field table makes use of the codec for `AnyJson`.
template <>
struct lumadrift::agent::tools::ArgCodec<lumadrift::app::AnyJson> {
  static void write(const app::AnyJson& v, records::JsonWriter& w) { w.raw(v.value.dump()); }
  static void read(const ArgNode& n, app::AnyJson& out) { out.value = app::to_json(n); }
};

namespace lumadrift::app {
namespace {

struct McpToolUseArgs {
  std::string server;
  std::string tool;
  std::optional<AnyJson> arguments;

  // Both statics are built once, on the first call, with the field table ahead of the schema made
  // from it. `parameters` shows this schema to the model and `read` decodes by the same record, so
  // the two cannot drift apart.
  static const tools::ArgSchema& schema() {
    static const tools::ArgField fields[] = {
        tools::arg<&McpToolUseArgs::server>("server", "The MCP server name"),
        tools::arg<&McpToolUseArgs::tool>("tool", "The exact name of the MCP tool to call"),
        tools::arg<&McpToolUseArgs::arguments>(
            "arguments",
            {.description = "The arguments to pass to the tool, as specified in its schema", .type = "object"}),
    };
    static const tools::ArgSchema schema{"McpToolUseArgs", fields};
    return schema;
  }
};

// Matched as substrings of the lower-cased tool name, so `Run_Query` counts as command-like, and
// so does `prune_cache`, which contains "run".
constexpr std::string_view kCommandWords[] = {"run",         "exec",      "execute",        "shell", "bash",
                                              "command",     "cmd",       "terminal",       "spawn", "system",
                                              "run_command", "run_shell", "execute_command"};

// Numbers, booleans and null add nothing. For `{"b": "x", "a": ["y", 3]}` the result is "y", "x".
void collect_string_values(const json& value, std::vector<std::string>& out) {
  if (value.is_string()) {
    out.push_back(value.get<std::string>());
  } else if (value.is_array()) {
    for (const auto& item : value) collect_string_values(item, out);
  } else if (value.is_object()) {
    // nlohmann's object iterates its keys in sorted order.
    for (const auto& [key, item] : value.items()) collect_string_values(item, out);
  }
}

// An unknown tool's arguments are still judged, as the home folder would resolve them.
std::vector<std::filesystem::path> no_bases() {
  if (auto home = agent::path_policy::home_dir()) return {*home};
  return {};
}

}  // namespace

// Stops at the first refusal, in the order in which the strings were collected. The path check
// applies to every tool, whatever its name; the name only changes how the shell check judges a
// text.
std::optional<std::string> scan_mcp_arguments(const std::string& tool_name, const json& arguments,
                                              const std::vector<std::filesystem::path>& bases) {
  const std::string name = ascii_lower(tool_name);
  const bool command_like = std::any_of(std::begin(kCommandWords), std::end(kCommandWords),
                                        [&](std::string_view w) { return name.find(w) != std::string::npos; });
  std::vector<std::string> texts;
  collect_string_values(arguments, texts);
  for (const auto& text : texts) {
    if (auto refusal = agent::path_policy::check_blocked_path_in(text, bases)) return refusal;
    auto verdict = agent::bash_security::check_with_context(text, !command_like);
    if (verdict.kind == agent::bash_security::CheckVerdict::Kind::Block)
      return fmt::format("Blocked: {}", verdict.message);
    // A warning does not end the scan: later strings are still checked and may yet block the call.
    if (verdict.kind == agent::bash_security::CheckVerdict::Kind::Warn) {
      LD_LOG_WARN("🛡️ [mcp_tool_use] Security warning for argument: {}", verdict.message);
    }
  }
  return std::nullopt;
}

// Callable only on an rvalue, so a tool is configured in one chain while it is being built. The
// shared pointer lets copies of the tool and running calls use one notifier.
McpToolUseTool McpToolUseTool::with_progress_notifier(McpProgressNotifier notifier) && {
  progress_notifier_ = std::make_shared<const McpProgressNotifier>(std::move(notifier));
  return std::move(*this);
}

McpToolUseTool McpToolUseTool::with_auth_failure_notifier(McpAuthFailureNotifier notifier) && {
  auth_failure_notifier_ = std::make_shared<const McpAuthFailureNotifier>(std::move(notifier));
  return std::move(*this);
}

std::string McpToolUseTool::description() const {
  return "Call an MCP tool by server and name. Always read the schema with mcp_schema first to understand the required "
         "parameters.";
}

llm::Json McpToolUseTool::parameters() const { return tools::tool_parameters(McpToolUseArgs::schema()); }

llm::ToolInput McpToolUseTool::read(std::string arguments) const {
  llm::ToolInput input = tools::read_tool_record<McpToolUseArgs>(std::move(arguments));
  // A bare "null" reads as an empty object, and the model is told what that object lacks.
  if (input.error && input.object && input.object->empty())
    input.error = tools::read_tool_record<McpToolUseArgs>("{}").error;
  return input;
}

std::string McpToolUseTool::call(const llm::ToolInput& input, const runtime::CancellationToken& cancel) {
  const McpToolUseArgs args = tools::tool_record<McpToolUseArgs>(input);
  const json given = args.arguments ? args.arguments->value : json(nullptr);
  const std::string key = args.server + "/" + args.tool;

  // The entry is copied inside this block and the read guard ends with it. A slow server therefore
  // cannot hold up a writer that adds or removes clients.
  std::optional<McpClientEntry> entry;
  {
    auto clients = clients_->read();
    if (auto it = clients->find(key); it != clients->end()) entry = it->second;
  }
  // A relative path is opened by the server against its own folders, so it is judged there.
  if (auto reason = scan_mcp_arguments(args.tool, given, entry ? entry->handler.path_bases() : no_bases())) {
    throw llm::ToolError(fmt::format("MCP tool call blocked: {}", *reason));
  }
  if (!entry) throw llm::ToolError(fmt::format("Unknown MCP tool: {}. Check the available tools via mcp_schema.", key));

  LD_LOG_INFO("🔌 [mcp_tool_use] Calling '{}' on server '{}'", args.tool, args.server);
  // Omitted arguments arrive here as null and are sent as `{}`, so the request carries an object
  // in every case.
  const json params{{"name", args.tool}, {"arguments", given.is_object() ? given : json::object()}};
  // The callback owns copies of the names and of the notifier pointer and does not capture `this`,
  // so it does not depend on the tool's lifetime. The second test guards against an empty
  // `std::function`, which would throw when invoked.
  amcp::ProgressCallback on_progress = [notifier = progress_notifier_, server = args.server,
                                        tool = args.tool](const json& report) {
    if (notifier && *notifier) (*notifier)(server, tool, report);
  };
  json result;
  try {
    result = amcp::call_tool_with_options(entry->peer, entry->progress.get(), &entry->handler, params, entry->options,
                                          on_progress, cancel);
  } catch (const amcp::RequestError& e) {
    if (e.kind() == amcp::RequestError::Kind::Timeout) {
      // The cast drops fractions: a limit of 2500 ms is reported as 2 s.
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(e.limit()).count();
      LD_LOG_WARN("⏱️ [mcp_tool_use] '{}' on '{}' timed out after {}s", args.tool, args.server, secs);
      throw llm::ToolError(fmt::format(
          "MCP tool '{}' on server '{}' timed out after {} s without a response. The server may still be working; do not "
          "assume the call had no effect.",
          args.tool, args.server, secs));
    }
    if (is_service_auth_error(e)) {
      LD_LOG_WARN("🔐 [mcp_tool_use] Server '{}' rejected credentials: {}", args.server, e.what());
      // The notifier has to run before the throw, which ends the call.
      if (auth_failure_notifier_ && *auth_failure_notifier_) (*auth_failure_notifier_)(args.server);
      throw llm::ToolError(fmt::format(
          "MCP server '{}' rejected LumaDrift's credentials; the user must sign in to it again in LumaDrift. Do not retry "
          "this call. ({})",
          args.server, e.what()));
    }
    throw llm::ToolError(fmt::format("MCP tool call failed: Tool returned an error: {}", e.what()));
  } catch (const llm::ToolError&) {
    throw;
  } catch (const std::exception& e) {
    throw llm::ToolError(fmt::format("MCP tool call failed: Tool returned an error: {}", e.what()));
  }
  auto [text, is_error] = amcp::render_call_tool_result(result);
  if (is_error)
    throw llm::ToolError(fmt::format("MCP tool call failed: {}", text.empty() ? "No error message returned" : text));
  return text;
}

}  // namespace lumadrift::app
