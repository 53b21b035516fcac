/*
 * Presents the MCP servers of a turn to the model and answers schema lookups from the files of the
 * tool mirror. description() builds a bounded catalog in which names chosen by servers are
 * escaped; call() maps a server and tool name to a mirror file, checks that it is UTF-8 and
 * returns it between mcp_schema tags, cut at a size limit. The catalog comes from the data given
 * at construction and the schema from disk, so a listed tool can still have no definition to read.
 */
#include "app/src/mcp/tools/mcp_schema.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "agent-core/src/tools/agent_tool.h"
#include "app/src/mcp/tool_mirror.h"
#include "platform/base/json.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"

namespace lumadrift::app {

using nlohmann::json;
namespace tools = agent::tools;

namespace {

// These limits bound what reaches the model. The tool limit applies per server, and the resource
// limit separately to each server's resources and its templates. What is left out of the catalog
// is counted in a "+N more" note.
constexpr size_t kMaxServers = 30;
constexpr size_t kMaxToolNames = 60;
constexpr size_t kMaxResources = 30;
constexpr size_t kMaxSchemaBytes = 8000;

struct McpSchemaArgs {
  std::string server;
  std::string tool;

  static const tools::ArgSchema& schema() {
    static const tools::ArgField fields[] = {
        tools::arg<&McpSchemaArgs::server>("server", "The MCP server name from the catalog"),
        tools::arg<&McpSchemaArgs::tool>("tool", "The exact name of the MCP tool")};
    static const tools::ArgSchema schema{"McpSchemaArgs", fields, {.failure = "Invalid arguments: {}"}};
    return schema;
  }
};

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

// The bytes are read as unsigned, so those of multi-byte UTF-8 characters are 0x80 or above and
// pass unchanged.
std::string catalog_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // Names are joined with ", ", so a raw comma would make one name look like two: "a,b" is
      // shown as "a&#44;b".
      case ',': out += "&#44;"; break;
      default:
        // A newline becomes "&#10;", which keeps each server's entry on its own line.
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("&#{};", static_cast<int>(c));
        else
          out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

namespace {

void push_resource_line(std::string& out, std::string_view label,
                        const std::vector<std::pair<std::string, std::string>>& items) {
  // An empty list adds no line at all, so the label appears only with something to read.
  if (items.empty()) return;
  std::vector<std::string> shown;
  for (size_t i = 0; i < items.size() && i < kMaxResources; ++i) {
    const auto& [uri, name] = items[i];
    // The URI is what mcp_resource_read needs, so it is shown even when there is a name. A name
    // that is empty or equal to the URI is left out.
    shown.push_back(!name.empty() && name != uri ? fmt::format("{} <{}>", catalog_escape(name), catalog_escape(uri))
                                                 : catalog_escape(uri));
  }
  out += fmt::format("    {} (read with mcp_resource_read): {}", label, join(shown, ", "));
  // With 35 resources, 30 are listed and the line ends in ", ...+5 more".
  if (items.size() > kMaxResources) out += fmt::format(", ...+{} more", items.size() - kMaxResources);
  out += '\n';
}

// The first `limit` bytes, moved back to the start of a character.
std::string_view utf8_prefix(std::string_view text, size_t limit) { return utf8::byte_prefix(text, limit); }

}  // namespace

std::string annotation_summary(const json& definition) {
  if (!definition.is_object() || !definition.contains("annotations")) return {};
  const json& a = definition["annotations"];
  if (!a.is_object() || a.empty()) return {};
  std::vector<std::string> phrases;
  // A missing or non-boolean hint adds nothing, so silence from the server is not turned into a
  // claim. Given readOnlyHint true and openWorldHint false, the phrases are "read-only,
  // closed-world".
  auto hint = [&](const char* key, const char* yes, const char* no) {
    if (!a.contains(key) || !a[key].is_boolean()) return;
    const char* phrase = a[key].get<bool>() ? yes : no;
    if (phrase) phrases.emplace_back(phrase);
  };
  hint("readOnlyHint", "read-only", "may modify");
  hint("destructiveHint", "destructive", "not destructive");
  // The null phrase means that a false idempotentHint is not mentioned.
  hint("idempotentHint", "idempotent", nullptr);
  hint("openWorldHint", "open-world", "closed-world");
  if (phrases.empty()) return {};
  return "Hints (server-declared, unverified): " + join(phrases, ", ");
}

// Callable only on a temporary or a moved object, because the result takes over this tool's
// contents.
McpSchemaTool McpSchemaTool::with_unavailable(std::vector<std::string> auth_required,
                                              std::vector<std::string> unreachable) && {
  auth_required_ = std::move(auth_required);
  unreachable_ = std::move(unreachable);
  return std::move(*this);
}

std::string McpSchemaTool::description() const {
  std::string out =
      "Look up the schema for an MCP tool before calling it with mcp_tool_use. You MUST call this first to understand the "
      "required parameters.\n\n<available_mcp_tools>\n";
  for (size_t i = 0; i < servers_.size() && i < kMaxServers; ++i) {
    // Only names are listed; the description stored beside each tool name is not used here.
    const auto& server = servers_[i];
    std::vector<std::string> names;
    // Escaped: a server's names can neither pose as another entry nor close the catalogue.
    for (size_t t = 0; t < server.tools.size() && t < kMaxToolNames; ++t)
      names.push_back(catalog_escape(server.tools[t].first));
    out += fmt::format("  <server name=\"{}\">{}", catalog_escape(server.name), join(names, ", "));
    // The count is of names left out: 75 tools show 60 and "+15 more".
    if (server.tools.size() > kMaxToolNames) out += fmt::format(", ...+{} more", server.tools.size() - kMaxToolNames);
    out += '\n';
    push_resource_line(out, "resources", server.resources);
    push_resource_line(out, "resource_templates", server.resource_templates);
  }
  if (servers_.size() > kMaxServers) out += fmt::format("  ...+{} more servers\n", servers_.size() - kMaxServers);
  out += "</available_mcp_tools>";
  // Servers in these two lists are named after the closing tag, outside the catalog of usable
  // tools.
  if (!auth_required_.empty()) {
    out += fmt::format(
        "\n\nRequires sign-in: {}. These servers rejected LumaDrift's credentials; their tools are unavailable until the "
        "user signs in to them again in LumaDrift.",
        [&] {
          std::vector<std::string> names;
          for (const auto& n : auth_required_) names.push_back(catalog_escape(n));
          return join(names, ", ");
        }());
  }
  if (!unreachable_.empty()) {
    std::vector<std::string> names;
    for (const auto& n : unreachable_) names.push_back(catalog_escape(n));
    out += fmt::format("\n\nNot reachable right now: {}.", join(names, ", "));
  }
  return out;
}

llm::Json McpSchemaTool::parameters() const { return tools::tool_parameters(McpSchemaArgs::schema()); }

llm::ToolInput McpSchemaTool::read(std::string arguments) const {
  return tools::read_tool_record<McpSchemaArgs>(std::move(arguments));
}

std::string McpSchemaTool::call(const llm::ToolInput& input, const runtime::CancellationToken&) {
  const McpSchemaArgs args = tools::tool_record<McpSchemaArgs>(input);
  const std::string not_found =
      fmt::format("Schema not found for {}/{}. Check available tools in the catalog.", args.server, args.tool);
  // The mirror's own naming: a server name that cannot name a folder has no definitions.
  auto path = tool_definition_path(definitions_dir_, args.server, args.tool);
  if (!path) throw llm::ToolError(not_found);
  LD_LOG_INFO("📋 [mcp_schema] Reading schema for '{}/{}' from {}", args.server, args.tool, path->string());

  // Cleared first so that the value tested below comes from this open and not from an earlier
  // call.
  errno = 0;
  std::ifstream in(*path, std::ios::binary);
  if (!in) {
    // ENOTDIR means that a parent in the path is not a folder; like a missing file, it is answered
    // as an unknown schema. Other errors keep their own text, with EIO standing in when errno was
    // not set.
    if (errno == ENOENT || errno == ENOTDIR) throw llm::ToolError(not_found);
    throw llm::ToolError(fmt::format("Failed to read schema: {}", std::strerror(errno ? errno : EIO)));
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  // If replacing invalid sequences changes the text, it was not valid UTF-8. The check covers the
  // whole file, so a bad byte beyond the size limit also fails the call.
  if (utf8_or_replacement(text) != text)
    throw llm::ToolError("Failed to read schema: stream did not contain valid UTF-8");

  std::string hints;
  // Text that is not JSON only loses its hint line; the file is still returned as it is.
  if (auto doc = try_parse_json(text)) {
    if (auto summary = annotation_summary(*doc); !summary.empty()) hints = summary + "\n";
  }
  std::string out = fmt::format("<mcp_schema server=\"{}\" tool=\"{}\">\n{}", catalog_escape(args.server),
                                catalog_escape(args.tool), hints);
  // Only the file's text counts towards the limit, not the tag or the hints. Exactly 8000 bytes is
  // still returned whole.
  if (text.size() <= kMaxSchemaBytes) {
    out += text;
    out += "\n</mcp_schema>";
  } else {
    // The cut moves back to a character boundary: if a three-byte character starts at offset 7999,
    // 7999 bytes are kept. The cut text is generally no longer complete JSON, which the note after
    // it tells the model.
    out += utf8_prefix(text, kMaxSchemaBytes);
    out += fmt::format(
        "\n[schema truncated at {} chars — the server published an unusually large schema; call the tool with conservative "
        "arguments or inspect the server source]\n</mcp_schema>",
        kMaxSchemaBytes);
  }
  return out;
}

}  // namespace lumadrift::app
