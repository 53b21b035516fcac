#pragma once
// The key/value settings of the synced database. One key holds a secret and is kept encrypted at
// rest. The store operations (namespace db) live in settings.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/src/web_search/search_provider.h"
#include "app/src/db/database.h"
#include "app/src/db/setting_keys.h"

namespace lumadrift::app {

// The API key of the remote page-reader service.
inline constexpr std::string_view kReaderServiceKeySetting = kReaderServiceKey.key;

// The web search engine; its id is what the user interface stores under "search_provider".
using agent::web::search_provider_from_id;
using agent::web::search_provider_id;
using agent::web::SearchProvider;
// Baidu for the mainland China time zones, DuckDuckGo elsewhere or when the zone is unknown.
SearchProvider region_default_search_provider();
// The same decision for a given IANA zone name (nullopt: unknown).
SearchProvider search_provider_for_zone(const std::optional<std::string_view>& zone);

}  // namespace lumadrift::app

namespace lumadrift::app::db {

// "jina_api_key" is kept encrypted at rest.
std::optional<std::string> get_setting(const Database& db, const std::string& key);
void set_setting(const Database& db, const std::string& key, const std::string& value);
SearchProvider get_search_provider(const Database& db);

}  // namespace lumadrift::app::db
