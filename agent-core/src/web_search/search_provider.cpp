/*
 * Maps search engines to their ids and display names, and ids back to engines. The way back
 * compares the text with the id of each entry in kSearchProviders, so an engine left out of that
 * list cannot be found by its id.
 */
#include "agent-core/src/web_search/search_provider.h"

#include "platform/base/ascii.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace lumadrift::agent::web {

std::string_view search_provider_id(SearchProvider provider) {
  switch (provider) {
    case SearchProvider::Yahoo: return "yahoo";
    case SearchProvider::Baidu: return "baidu";
    case SearchProvider::Bing: return "bing";
    // Leaves the switch for the final return, which also answers for values outside the enum.
    case SearchProvider::DuckDuckGo: break;
  }
  return "duckduckgo";
}

std::string_view search_provider_name(SearchProvider provider) {
  switch (provider) {
    case SearchProvider::Yahoo: return "Yahoo";
    case SearchProvider::Baidu: return "Baidu";
    case SearchProvider::Bing: return "Bing";
    case SearchProvider::DuckDuckGo: break;
  }
  return "DuckDuckGo";
}

std::optional<SearchProvider> search_provider_from_id(std::string_view text) {
  const std::string lowered = ascii_lower(text);
  for (SearchProvider p : kSearchProviders) {
    if (search_provider_id(p) == lowered) return p;
  }
  return std::nullopt;
}

}  // namespace lumadrift::agent::web
