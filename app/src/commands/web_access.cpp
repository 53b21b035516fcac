// The web search commands of the settings and the composer: the engines with the region's default
// marked, the keywords of a message, a search on an engine with fallback, and whether the external
// page fetcher is installed.

#include "agent-core/src/web_fetch/renderers.h"
#include "agent-core/src/web_search/web_search.h"
#include "app/src/commands/answers.h"
#include "app/src/commands/handlers.h"
#include "app/src/db/settings.h"
#include "app/src/models/json_value.h"
#include "app/src/web_fetch/fetch_settings.h"
#include "platform/base/error.h"

namespace lumadrift::app::handlers {

// The region's default is looked up once before the loop, so each entry is compared with the same
// provider and the flag is set where they match.
json get_search_providers(CommandCall&) {
  const SearchProvider region = region_default_search_provider();
  std::vector<answers::SearchProviderInfo> out;
  for (SearchProvider p : agent::web::kSearchProviders) {
    out.push_back({std::string(agent::web::search_provider_id(p)), std::string(agent::web::search_provider_name(p)),
                   p == region});
  }
  return models::to_json_value(out);
}

json extract_search_keywords(CommandCall& call) {
  return agent::web::extract_search_keywords(call.arg<std::string>("userInput"));
}

json perform_web_search(CommandCall& call) {
  const auto query = call.arg<std::string>("query");
  const auto max_results = call.arg<std::optional<int64_t>>("maxResults");
  const auto provider_id = call.arg<std::optional<std::string>>("provider");
  SearchProvider provider = region_default_search_provider();
  // Only an absent id selects the region's default; an id that is given but unknown is an error,
  // so a mistyped engine is not silently replaced.
  if (provider_id) {
    const auto named = search_provider_from_id(*provider_id);
    if (!named) throw Error::format("Unknown search provider: {}", *provider_id);
    provider = *named;
  }
  // The sign is tested before the cast because -1 as a size_t would become an enormous count.
  // Absent, zero and negative values take the default; 5 stays 5.
  const size_t count =
      max_results && *max_results > 0 ? static_cast<size_t>(*max_results) : agent::web::kDefaultSearchResults;
  const agent::web::WebSearchResponse response =
      agent::web::search_with_fallback(provider, query, count, app_fetch_environment(), {});
  // Query and provider come from the response, not from the arguments, because with fallback the
  // engine that answered can differ from the one asked for. The last field is the number of hits,
  // which the loop below copies in the response's order.
  answers::WebSearchAnswer answer{response.query, response.provider, {}, response.results.size()};
  for (const auto& hit : response.results) answer.results.push_back({hit.title, hit.url, hit.snippet});
  return models::to_json_value(answer);
}

json is_obscura_available(CommandCall&) { return agent::web::is_obscura_available(); }

}  // namespace lumadrift::app::handlers
