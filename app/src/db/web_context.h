#pragma once
// Web content brought into a conversation: fetched pages (`fetch_results`, shared by every message
// that links them and found again by content hash) and web searches (`search_results`, each owned by
// the message it was made for, with its hits as JSON in `items_json`). The store operations live
// in web_context.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/models/attachment.h"
#include "platform/sqlite/forward.h"

namespace lumadrift::app {

// The values of a page to store; the store adds the id and both times.
struct NewFetchResult {
  std::optional<std::string> source_type;  // "search" when absent
  std::optional<std::string> source_id;
  std::string url;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::string storage_path;
  std::string content_type;
  std::optional<std::string> original_mime;
  std::optional<std::string> status;  // "pending" when absent
  std::optional<std::string> error;
  std::optional<std::string> keywords;
  std::optional<std::string> headings;
  std::optional<int64_t> original_size;
  std::optional<int64_t> processed_size;
  std::optional<std::string> favicon_url;
  std::optional<std::string> content_hash;
};

// One live fetch result, or nullopt.
std::optional<models::FetchResult> live_fetch_result(sqlite::Connection& db, std::string_view id);
// The live search results of a message in display order.
std::vector<models::SearchResult> search_results_of_message(sqlite::Connection& db, std::string_view message_id);

}  // namespace lumadrift::app

namespace lumadrift::app::db {

models::FetchResult create_fetch_result(const Database& db, const NewFetchResult& page);
std::optional<models::FetchResult> find_fetch_by_hash(const Database& db, std::string_view content_hash);
models::FetchResult get_fetch_result(const Database& db, std::string_view id);
std::vector<models::FetchResult> get_fetch_results_by_message(const Database& db, std::string_view message_id);
std::vector<models::FetchResult> get_fetch_results_by_source(const Database& db, std::string_view source_type,
                                                             std::string_view source_id);
models::SearchResult create_search_result(const Database& db, const models::CreateSearchResultRequest& req);
void update_search_result_items(const Database& db, std::string_view id,
                                const std::vector<models::SearchResultItem>& items);
void update_search_result_total(const Database& db, std::string_view id, int64_t total);
models::SearchResult get_search_result(const Database& db, std::string_view id);
std::vector<models::SearchResult> get_search_results_by_message(const Database& db, std::string_view message_id);

// The stored hits; none when the search is missing, not completed or its JSON is damaged.
std::vector<models::SearchResultItem> get_search_result_items(const Database& db, std::string_view id);

}  // namespace lumadrift::app::db
