#pragma once
// The web search engines and their ids (the text the user interface stores under "search_provider").

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumadrift::agent::web {

enum class SearchProvider : uint8_t { DuckDuckGo, Yahoo, Baidu, Bing };

inline constexpr SearchProvider kSearchProviders[] = {SearchProvider::DuckDuckGo, SearchProvider::Yahoo,
                                                      SearchProvider::Baidu, SearchProvider::Bing};

// "duckduckgo", "yahoo", "baidu", "bing".
std::string_view search_provider_id(SearchProvider provider);
// "DuckDuckGo", "Yahoo", "Baidu", "Bing".
std::string_view search_provider_name(SearchProvider provider);
// The engine whose id equals the lower-cased text exactly; nullopt for anything else (no trimming).
std::optional<SearchProvider> search_provider_from_id(std::string_view text);

}  // namespace lumadrift::agent::web
