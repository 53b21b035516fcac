#pragma once
// Web content brought into a conversation: fetched pages (`fetch_results`, shared by every message
// that links them and found again by content hash) and web searches (`search_results`, each owned by
// the message it was made for, with its hits as JSON in `items_json`). The `Database` methods live
// in web_context.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
