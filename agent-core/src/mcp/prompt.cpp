/*
 * Reads server JSON leniently, so that a missing or wrongly typed member becomes empty, null or
 * false and does not fail the whole prompt. A fetch runs in a fixed order: argument values are
 * screened, the request is sent, and the answer is flattened by render_prompt. Listing is a
 * separate path that hands back raw JSON items, which McpPromptInfo can read into typed values and
 * write out again. No state is kept between calls.
 */
#include "agent-core/src/mcp/prompt.h"

#include <fmt/format.h>

#include "agent-core/src/mcp/text.h"
#include "agent-core/src/policy/path_policy.h"
#include "platform/log/logger.h"

namespace lumadrift::agent::mcp {

using nlohmann::json;

namespace {
// The contains test has to come first: operator[] on a const json is undefined for a missing key,
// and contains is also false when the value is no object. An empty string is kept as a value,
// distinct from an absent member.
std::optional<std::string> opt_text(const json& object, const char* key) {
  if (object.contains(key) && object[key].is_string()) return object[key].get<std::string>();
  return std::nullopt;
}
json or_null(const std::optional<std::string>& v) { return v ? json(*v) : json(); }
}  // namespace

McpPromptInfo McpPromptInfo::from_json(const json& prompt) {
  McpPromptInfo out;
  out.name = text_member(prompt, "name");
  out.title = opt_text(prompt, "title");
  out.description = opt_text(prompt, "description");
  if (prompt.contains("arguments") && prompt["arguments"].is_array()) {
    for (const auto& a : prompt["arguments"]) {
      McpPromptArgument arg;
      arg.name = text_member(a, "name");
      arg.title = opt_text(a, "title");
      arg.description = opt_text(a, "description");
      // Counts as required for a JSON true alone; the string "true" or the number 1 gives false.
      // The type test keeps get<bool> from throwing.
      arg.required = a.contains("required") && a["required"].is_boolean() && a["required"].get<bool>();
      out.arguments.push_back(std::move(arg));
    }
  }
  return out;
}

// The same four keys appear for each prompt: absent texts are written as null, and a prompt
// without arguments gets an empty array.
json McpPromptInfo::to_json() const {
  json args = json::array();
  for (const auto& a : arguments) {
    args.push_back(json{{"name", a.name},
                        {"title", or_null(a.title)},
                        {"description", or_null(a.description)},
                        {"required", a.required}});
  }
  return json{{"name", name}, {"title", or_null(title)}, {"description", or_null(description)}, {"arguments", args}};
}

bool supports_prompts(const PeerHandle& peer) {
  auto info = peer->server_info();
  if (!info || !info->contains("capabilities") || !(*info)["capabilities"].is_object()) return false;
  auto it = (*info)["capabilities"].find("prompts");
  // An empty object under "prompts" counts as support, while an explicit null counts as none.
  return it != (*info)["capabilities"].end() && !it->is_null();
}

std::vector<json> list_all_prompts_bounded(const PeerHandle& peer, const std::string& server_name) {
  Paginated result = list_bounded(peer, "prompts/list", "prompts", "Failed to list prompts from MCP server", {},
                                  kOptionalListPageLimit);
  // A listing cut short is not an error: it is logged, and the items that did arrive are returned.
  if (result.truncation)
    LD_LOG_WARN("MCP server '{}' prompt listing stopped early ({})", server_name, to_string(*result.truncation));
  // The move is needed because a member of a local is not moved implicitly on return; without it
  // the vector would be copied.
  return std::move(result.items);
}

std::optional<std::string> scan_prompt_arguments(const std::map<std::string, std::string>& arguments,
                                                 const std::vector<std::filesystem::path>& bases) {
  // Checks the values, not the names. The map is sorted by name, so with several refused values
  // the refusal for the first name in that order is returned.
  for (const auto& [name, value] : arguments)
    if (auto refusal = path_policy::check_blocked_path_in(value, bases)) return refusal;
  return std::nullopt;
}

std::string render_prompt(const json& result) {
  const json messages =
      result.contains("messages") && result["messages"].is_array() ? result["messages"] : json::array();
  // Labels depend on the whole conversation, so the roles are scanned before anything is written.
  // A lone user message "Hi" stays "Hi"; followed by an assistant's "Yo" it becomes "User: Hi", a
  // blank line, "Assistant: Yo".
  bool roles = false;
  for (const auto& m : messages) roles = roles || text_member(m, "role") == "assistant";
  std::string out;
  bool first = true;
  for (const auto& m : messages) {
    const json content = m.contains("content") ? m["content"] : json::object();
    const std::string type = text_member(content, "type");
    std::string piece;
    if (type == "text")
      piece = text_member(content, "text");
    else if (type == "image")
      piece = "[image]";
    else if (type == "audio")
      piece = "[audio]";
    else if (type == "resource") {
      // value() throws on a non-object, but the type match above already proves that content is an
      // object.
      const json r = content.value("resource", json::object());
      if (r.contains("text") && r["text"].is_string())
        piece = r["text"].get<std::string>();
      else
        piece = fmt::format("[{}]", text_member(r, "uri"));
    } else if (type == "resource_link")
      piece = text_member(content, "uri");
    if (roles) piece = fmt::format("{}: {}", text_member(m, "role") == "assistant" ? "Assistant" : "User", piece);
    if (!first) out += "\n\n";
    first = false;
    out += piece;
    if (out.size() > 2 * kPromptTextLimit) break;  // the rest would be cut anyway
  }
  if (out.size() > kPromptTextLimit) out = std::string(utf8_prefix(out, kPromptTextLimit));
  return out;
}

std::string get_prompt_text(const PeerHandle& peer, const LumaDriftClientHandler& handler, const std::string& name,
                            const std::map<std::string, std::string>& arguments,
                            const runtime::CancellationToken& token) {
  // Screening comes before the request and outside the try, so a refusal keeps its "Blocked: "
  // text without the request context added below.
  if (auto refusal = scan_prompt_arguments(arguments, handler.path_bases()))
    throw Error(fmt::format("Blocked: {}", *refusal));
  json params{{"name", name}};
  if (!arguments.empty()) {
    json args = json::object();
    for (const auto& [k, v] : arguments) args[k] = v;
    params["arguments"] = std::move(args);
  }
  try {
    return render_prompt(get_prompt_with_options(peer, handler, params, McpCallOptions{}, token));
  } catch (Error& e) {
    // Covers errors from the request and from rendering; exceptions of other types pass through
    // unchanged.
    throw std::move(e.context("Failed to get prompt from MCP server"));
  }
}

}  // namespace lumadrift::agent::mcp
