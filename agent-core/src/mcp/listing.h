#pragma once
// Bounded listing: all pages of one list kind from one server, within fixed bounds on pages, items
// and cursors, and a time limit per page so that a server that stops answering cannot stall a turn.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/mcp/peer.h"

namespace lumadrift::agent::mcp {

enum class ListTruncation { PageLimit, ItemLimit, RepeatedCursor, OversizedCursor };
const char* to_string(ListTruncation truncation);

inline constexpr size_t kMaxPages = 100;
inline constexpr size_t kMaxItems = 2048;
inline constexpr size_t kMaxCursorBytes = 65536;
// A tool is left out of a listing (and the rest kept) when its name is empty or longer than this,
// or its input schema is nested deeper: such a tool could not be named in a file or shown.
inline constexpr size_t kMaxToolNameBytes = 128;
inline constexpr size_t kMaxToolSchemaDepth = 64;
// The longest wait for one page.
inline constexpr std::chrono::seconds kListPageLimit{30};
// The longest wait for one page of an optional listing (resources, resource templates, prompts): a
// server that never answers one costs this, and keeps its tools.
inline constexpr std::chrono::seconds kOptionalListPageLimit{5};

struct Page {
  std::vector<nlohmann::json> items;
  std::optional<std::string> next_cursor;
};

struct Paginated {
  std::vector<nlohmann::json> items;
  std::optional<ListTruncation> truncation;
  // Items received past kMaxItems and dropped; `dropped_more` when the server named a further page
  // that was not asked for, so that more were left out than `dropped` counts.
  size_t dropped = 0;
  bool dropped_more = false;
};

// How many of a server's tools a listing left out, by why: past the kMaxItems cap (a floor when
// `over_limit_at_least`: the pages after the cap were not asked for, so it may be 0), a missing or
// oversized name, an input schema nested too deep.
struct ToolsLeftOut {
  size_t over_limit = 0;
  bool over_limit_at_least = false;
  size_t bad_name = 0;
  size_t bad_schema = 0;
  bool any() const { return over_limit > 0 || bad_name > 0 || bad_schema > 0; }
  bool operator==(const ToolsLeftOut&) const = default;
};

// The tools fit to offer, and the count of those left out.
struct ToolListing {
  std::vector<nlohmann::json> tools;
  ToolsLeftOut left_out;
};

// Calls `fetch` page after page; the first error it throws passes through unchanged.
Paginated paginate(const std::function<Page(const std::optional<std::string>& cursor)>& fetch);

using PeerHandle = std::shared_ptr<::lumadrift::mcp::Peer>;

// Each throws Error with the kind's context message over the request error of a failed page.
// The tools of a listing fit to offer: each left out is logged with its reason and counted.
ToolListing usable_tools(Paginated listing, const std::string& server_name);
ToolListing list_all_tools_bounded(const PeerHandle& peer, const std::string& server_name,
                                   const runtime::CancellationToken& token = {});
std::vector<nlohmann::json> list_all_resources_bounded(const PeerHandle& peer, const std::string& server_name,
                                                       const runtime::CancellationToken& token = {},
                                                       std::chrono::nanoseconds page_limit = kListPageLimit);
std::vector<nlohmann::json> list_all_resource_templates_bounded(const PeerHandle& peer, const std::string& server_name,
                                                                const runtime::CancellationToken& token = {},
                                                                std::chrono::nanoseconds page_limit = kListPageLimit);
// The generic bounded listing: `method`, the answer's list `member`; failures carry `context`.
Paginated list_bounded(const PeerHandle& peer, const std::string& method, const std::string& member,
                       const std::string& context, const runtime::CancellationToken& token = {},
                       std::chrono::nanoseconds page_limit = kListPageLimit);

void log_truncation(const std::string& kind, const std::string& server_name, std::optional<ListTruncation> truncation,
                    size_t kept);
bool supports_resources(const PeerHandle& peer);

}  // namespace lumadrift::agent::mcp
