/*
 * Gathers a server's paged lists into one vector and stops early, keeping what it has, when a
 * bound is reached. The tool, resource and template calls all go through listed, which runs
 * list_bounded and logs any early stop. list_bounded turns each request into a Page for paginate,
 * which alone decides whether to go on. Tools then pass through usable_tools, which removes unfit
 * entries and counts them. Early stops are reported as data, while a failed or malformed page
 * throws and discards the pages gathered before it.
 */
#include "agent-core/src/mcp/listing.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/base/utf8.h"
#include "platform/log/logger.h"
#include "platform/mcp/stdio_transport.h"

namespace lumadrift::agent::mcp {

using nlohmann::json;

const char* to_string(ListTruncation truncation) {
  switch (truncation) {
    case ListTruncation::PageLimit: return "PageLimit";
    case ListTruncation::ItemLimit: return "ItemLimit";
    case ListTruncation::RepeatedCursor: return "RepeatedCursor";
    case ListTruncation::OversizedCursor: return "OversizedCursor";
  }
  // Reached only by a value outside the enumerators, since each of those returns in the switch.
  return "";
}

Paginated paginate(const std::function<Page(const std::optional<std::string>& cursor)>& fetch) {
  Paginated out;
  std::set<std::string> seen;
  std::optional<std::string> cursor;
  for (size_t pages = 0; pages < kMaxPages; ++pages) {
    // The first fetch gets no cursor. The exchange also empties the variable, so each cursor is
    // used for one fetch only.
    Page page = fetch(std::exchange(cursor, std::nullopt));
    for (auto& item : page.items) out.items.push_back(std::move(item));
    if (out.items.size() >= kMaxItems) {
      // A list of exactly 2048 items with no further cursor is complete, not truncated. With 2000
      // items held and a page of 100, 52 are dropped and the last page's cursor decides
      // dropped_more.
      const bool exact_end = out.items.size() == kMaxItems && !page.next_cursor;
      out.dropped = out.items.size() - kMaxItems;
      out.dropped_more = page.next_cursor.has_value();
      out.items.resize(kMaxItems);
      if (!exact_end) out.truncation = ListTruncation::ItemLimit;
      return out;
    }
    if (!page.next_cursor) return out;
    // Checked before the cursor is stored in the seen set or sent back. The items of this page are
    // already kept.
    if (page.next_cursor->size() > kMaxCursorBytes) {
      out.truncation = ListTruncation::OversizedCursor;
      return out;
    }
    // Comparing with every earlier cursor, not just the last, also ends longer cycles: after A, B,
    // A the third page's items stay and no fourth is fetched.
    if (!seen.insert(*page.next_cursor).second) {
      out.truncation = ListTruncation::RepeatedCursor;
      return out;
    }
    cursor = page.next_cursor;
  }
  // Reached when the hundredth page still names a new cursor, which is never fetched.
  out.truncation = ListTruncation::PageLimit;
  return out;
}

Paginated list_bounded(const PeerHandle& peer, const std::string& method, const std::string& member,
                       const std::string& context, const runtime::CancellationToken& token,
                       std::chrono::nanoseconds page_limit) {
  return paginate([&](const std::optional<std::string>& cursor) {
    json params = json::object();
    if (cursor) params["cursor"] = *cursor;
    json answer;
    try {
      answer = peer->request(method, std::move(params), {.idle = page_limit}, token);
    } catch (Error& e) {
      // Adds the context to the caught error itself, so the request's own failure stays beneath
      // it.
      throw std::move(e.context(context));
    }
    Page page;
    // An empty array is a valid page, but a missing or non-array member is an error, so a
    // malformed answer can't pass for the end of the list.
    if (answer.is_object() && answer.contains(member) && answer[member].is_array()) {
      for (auto& item : answer[member]) page.items.push_back(std::move(item));
    } else {
      throw Error("Unexpected response type").context(context);
    }
    // A null or otherwise non-string cursor counts as absent and ends the listing.
    if (answer.contains("nextCursor") && answer["nextCursor"].is_string())
      page.next_cursor = answer["nextCursor"].get<std::string>();
    return page;
  });
}

void log_truncation(const std::string& kind, const std::string& server_name, std::optional<ListTruncation> truncation,
                    size_t kept) {
  if (!truncation) return;
  LD_LOG_WARN("MCP server '{}' {} listing stopped early ({}); keeping {} item(s)", server_name, kind,
              to_string(*truncation), kept);
}

namespace {

Paginated listed(const PeerHandle& peer, const std::string& server_name, const char* method, const char* member,
                 const char* kind, const char* context, const runtime::CancellationToken& token,
                 std::chrono::nanoseconds page_limit = kListPageLimit) {
  Paginated result = list_bounded(peer, method, member, context, token, page_limit);
  // For tools, the count logged here is taken before usable_tools removes the unfit ones.
  log_truncation(kind, server_name, result.truncation, result.items.size());
  return result;
}

// Counts nested containers: a scalar is 0, an empty object 1, and {"a": [1]} 2.
size_t depth_of(const json& value) {
  if (!value.is_structured()) return 0;
  size_t deepest = 0;
  for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
  return deepest + 1;
}

struct ToolProblem {
  enum class Kind { Name, Schema } kind;
  std::string text;
};

// Returns the first problem found, name before schema, so a tool with both faults is counted once,
// as a bad name. The schema check relies on the tool being an object, which the name check has
// established.
std::optional<ToolProblem> tool_problem(const json& tool) {
  using Kind = ToolProblem::Kind;
  if (!tool.is_object() || !tool.contains("name") || !tool["name"].is_string())
    return ToolProblem{Kind::Name, "it has no name"};
  const size_t name_bytes = tool["name"].get_ref<const std::string&>().size();
  if (name_bytes == 0 || name_bytes > kMaxToolNameBytes)
    return ToolProblem{Kind::Name,
                       fmt::format("its name is {} bytes long (1 to {} are taken)", name_bytes, kMaxToolNameBytes)};
  // A tool without a schema passes, as does one exactly 64 levels deep.
  if (tool.contains("inputSchema") && depth_of(tool["inputSchema"]) > kMaxToolSchemaDepth)
    return ToolProblem{Kind::Schema,
                       fmt::format("its input schema is nested deeper than {} levels", kMaxToolSchemaDepth)};
  return std::nullopt;
}

}  // namespace

ToolListing usable_tools(Paginated listing, const std::string& server_name) {
  ToolListing out;
  out.left_out.over_limit = listing.dropped;
  out.left_out.over_limit_at_least = listing.dropped_more;
  out.tools = std::move(listing.items);
  // The remaining tools keep the server's order.
  std::erase_if(out.tools, [&](const json& tool) {
    auto problem = tool_problem(tool);
    if (!problem) return false;
    ++(problem->kind == ToolProblem::Kind::Name ? out.left_out.bad_name : out.left_out.bad_schema);
    // The name is checked again because the tool may have been refused for lacking a string name,
    // or for not being an object.
    std::string name =
        tool.is_object() && tool.contains("name") && tool["name"].is_string() ? tool["name"].get<std::string>() : "";
    if (name.size() > 80) name = std::string(utf8_prefix(name, 80)) + "...";
    LD_LOG_WARN("MCP server '{}' offers a tool that is left out ({}): {}", server_name, problem->text,
                ::lumadrift::mcp::escape_for_log(name, 100));
    return true;
  });
  return out;
}

// The item cap applies before the filter, so unfit tools use up places: 2048 received with 3 unfit
// gives 2045, and no more are fetched to fill the gap.
ToolListing list_all_tools_bounded(const PeerHandle& peer, const std::string& server_name,
                                   const runtime::CancellationToken& token) {
  return usable_tools(listed(peer, server_name, "tools/list", "tools", "tool", "Failed to list tools from MCP server",
                             token),
                      server_name);
}

std::vector<json> list_all_resources_bounded(const PeerHandle& peer, const std::string& server_name,
                                             const runtime::CancellationToken& token,
                                             std::chrono::nanoseconds page_limit) {
  // Only the items are returned, so a caller learns of an early stop from the log alone.
  return listed(peer, server_name, "resources/list", "resources", "resource",
                "Failed to list resources from MCP server", token, page_limit)
      .items;
}

std::vector<json> list_all_resource_templates_bounded(const PeerHandle& peer, const std::string& server_name,
                                                      const runtime::CancellationToken& token,
                                                      std::chrono::nanoseconds page_limit) {
  return listed(peer, server_name, "resources/templates/list", "resourceTemplates", "resource template",
                "Failed to list resource templates from MCP server", token, page_limit)
      .items;
}

bool supports_resources(const PeerHandle& peer) {
  auto info = peer->server_info();
  if (!info || !info->contains("capabilities") || !(*info)["capabilities"].is_object()) return false;
  auto it = (*info)["capabilities"].find("resources");
  // A null entry counts as unsupported, while an empty object counts as support.
  return it != (*info)["capabilities"].end() && !it->is_null();
}

}  // namespace lumadrift::agent::mcp
