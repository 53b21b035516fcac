/*
 * Works out the stored name, the shown name and the kept input of a tool call. Calls of the
 * wrapper tool are unpacked from their JSON input, and other names go through the server map.
 * Server names are sanitised only on the way to a shown name; the stored form keeps them as given,
 * so it can be turned into the shown form later.
 */
#include "app/src/turn/tool_display.h"

#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/base/json.h"
#include "platform/base/utf8.h"

namespace lumadrift::app {

std::string sanitize_server_name(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    // `std::isalnum` follows the locale and may accept bytes above 0x7F; the range check keeps the
    // result ASCII.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // One "-" per character, not per byte.
    out += std::isalnum(c) && c < 0x80 ? static_cast<char>(c) : '-';
    // Moves at least one byte, so the loop ends even on a reported length of 0.
    i += std::max<size_t>(1, utf8::sequence_length(name, i));
  }
  // " My Server!" is "-My-Server-" here and returns "My-Server"; a name without an ASCII letter or
  // digit returns empty.
  const size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

std::string mcp_display_name(std::string_view tool_name, const McpToolServers& servers) {
  if (auto it = servers.find(tool_name); it != servers.end()) {
    return fmt::format("mcp__{}__{}", sanitize_server_name(it->second), tool_name);
  }
  return std::string(tool_name);
}

std::string mcp_display_name_from_stored(std::string_view stored, const McpToolServers& servers) {
  // Only the first slash separates: "files/a/b" gives "mcp__files__a/b".
  const size_t slash = stored.find('/');
  if (slash == std::string_view::npos) return mcp_display_name(stored, servers);
  return fmt::format("mcp__{}__{}", sanitize_server_name(stored.substr(0, slash)), stored.substr(slash + 1));
}

ToolDisplay resolve_tool_display(std::string_view tool_name, std::string_view input, const McpToolServers& servers) {
  if (tool_name != "mcp_tool_use") {
    return {std::string(tool_name), mcp_display_name(tool_name, servers), std::string(input)};
  }
  const auto value = try_parse_json(input, DuplicateKeys::KeepLast);
  // Input that does not parse is kept as raw text under the wrapper's own name.
  if (!value) return {"mcp_tool_use", mcp_display_name("mcp_tool_use", servers), std::string(input)};
  // These stand in for fields that are absent or, for the two names, not strings: the input {} is
  // stored as "unknown/mcp_tool_use" with the arguments "{}".
  std::string server = "unknown";
  std::string tool = "mcp_tool_use";
  std::string kept = "{}";
  if (value->is_object()) {
    if (auto it = value->find("server"); it != value->end() && it->is_string()) server = it->get<std::string>();
    if (auto it = value->find("tool"); it != value->end() && it->is_string()) tool = it->get<std::string>();
    // nlohmann's default object keeps its keys sorted, so this writes them in ascending order.
    if (auto it = value->find("arguments"); it != value->end()) kept = to_compact_json(*it);
  }
  return {fmt::format("{}/{}", server, tool), fmt::format("mcp__{}__{}", sanitize_server_name(server), tool), kept};
}

}  // namespace lumadrift::app
