#pragma once
// Web search on the public result pages of four engines: the page is fetched like a browser would
// (a plain GET, or headless Chrome for an engine that answers plain clients with a script-only
// page), its results are read with the engine's markup, and the engine's redirect links are
// unwrapped to the target address. A failing engine falls back to the others in order.
//
// Each engine's address can be replaced by LUMADRIFT_SEARCH_BASE_<ID> (e.g.
// LUMADRIFT_SEARCH_BASE_BING=http://127.0.0.1:8080): scheme, host and port only, the engine's own
// path and query are kept.

#include <optional>
#include <string>
#include <vector>

#include "agent-core/src/tools/agent_tool.h"
#include "agent-core/src/web_fetch/page_fetch.h"
#include "agent-core/src/web_search/search_provider.h"

namespace lumadrift::agent::web {

struct SearchHit {
  std::string title;
  std::string url;
  std::string snippet;
};

struct WebSearchResponse {
  std::string query;
  std::string provider;  // the id of the engine that answered
  std::vector<SearchHit> results;
};

inline constexpr size_t kDefaultSearchResults = 10;

// The result page address of `query` on `provider`.
std::string search_page_url(SearchProvider provider, const std::string& query);
// The hits of one result page (at most `max_results`), targets unwrapped and resolved.
std::vector<SearchHit> parse_search_page(SearchProvider provider, std::string_view html, std::string_view page_url,
                                         size_t max_results);

// One engine; throws lumadrift::Error ("no results" included).
WebSearchResponse search_on(SearchProvider provider, const std::string& query, size_t max_results,
                            const FetchEnvironment& env, const runtime::CancellationToken& token);
// `provider` first, then the others in their order; throws the joined failures when all fail.
WebSearchResponse search_with_fallback(SearchProvider provider, const std::string& query, size_t max_results,
                                       const FetchEnvironment& env, const runtime::CancellationToken& token);

// The keywords of a user's message as one query: the text with question phrasing, filler words
// and punctuation dropped, at most 12 words.
std::string extract_search_keywords(std::string_view text);

struct WebSearchArgs {
  std::string query;
  std::optional<uint64_t> max_results;
  static const tools::ArgSchema& schema();
  static constexpr tools::PermissionFacts kPermission{.tier = tools::PermissionTier::Read, .review = {"query"}};
};

// The "web_search" tool.
class WebSearchTool final : public tools::AgentTool<WebSearchArgs> {
 public:
  WebSearchTool(SearchProvider provider, FetchEnvironment env);

  std::string name() const override { return "web_search"; }
  std::string description() const override;

 protected:
  std::string run(WebSearchArgs args, const runtime::CancellationToken& cancel) override;

 private:
  SearchProvider provider_;
  FetchEnvironment env_;
};

// The hits as the model reads them: a header line, then numbered entries.
std::string render_search_results(const WebSearchResponse& response);

}  // namespace lumadrift::agent::web
